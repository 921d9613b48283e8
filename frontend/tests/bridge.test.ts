import { describe, expect, it } from 'vitest';
import { Channel, convertFileSrc, errText, invoke, listen } from '../shell/bridge';
import { installBridge } from './doubles';

describe('invoke', () => {
  it('posts {cmd, args} as JSON text and parses the JSON answer', async () => {
    const answers: Array<[string, unknown]> = [
      ['logout', null],
      ['is_fivem_running', true],
      ['fivem_size', 1610612736],
      ['open_fivem', 'C:\\FiveM\\FiveM.exe'],
      ['detect_fivem', { installed: false, path: null, via: null }],
    ];
    const seen: string[] = [];
    window.webkit = {
      messageHandlers: {
        tolv: {
          postMessage: (m: string) => {
            seen.push(m);
            const { cmd } = JSON.parse(m);
            return Promise.resolve(JSON.stringify(answers.find(([c]) => c === cmd)?.[1] ?? null));
          },
        },
      },
    };
    for (const [cmd, answer] of answers) {
      await expect(invoke(cmd)).resolves.toEqual(answer);
    }
    await invoke('refresh_profile', { token: 't' });
    expect(seen[0]).toBe('{"cmd":"logout","args":{}}');
    expect(seen.at(-1)).toBe('{"cmd":"refresh_profile","args":{"token":"t"}}');
  });

  it('rejects with the plain error text, whatever form the web view gives it', async () => {
    const forms: Array<[unknown, string]> = [
      [new Error('Error: No se pudo abrir el navegador.'), 'Error: No se pudo abrir el navegador.'],
      ['sesión caducada', 'sesión caducada'],
      [{ message: 'lock' }, 'lock'],
    ];
    for (const [rejection, expected] of forms) {
      window.webkit = { messageHandlers: { tolv: { postMessage: () => Promise.reject(rejection) } } };
      await expect(invoke('x')).rejects.toBe(expected);
    }
  });

  it('rejects when the bridge is missing or answers something that is not JSON text', async () => {
    await expect(invoke('logout')).rejects.toBe('native bridge unavailable');
    window.webkit = { messageHandlers: { tolv: { postMessage: () => Promise.resolve({ ok: 1 }) } } };
    await expect(invoke('logout')).rejects.toMatch(/^invalid answer to logout/);
    window.webkit = { messageHandlers: { tolv: { postMessage: () => Promise.resolve('not json') } } };
    await expect(invoke('logout')).rejects.toMatch(/^invalid answer to logout/);
  });

  it('works against the recording double', async () => {
    const bridge = installBridge({ get_saved_token: () => 'abc', logout: () => null });
    await expect(invoke('get_saved_token')).resolves.toBe('abc');
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
    expect(bridge.names()).toEqual(['get_saved_token', 'nope']);
  });
});

describe('errText', () => {
  it.each([
    ['Error: No encontramos tu FiveM.exe.', 'No encontramos tu FiveM.exe.'],
    ['Error: Error: doble', 'Error: doble'],
    ['No se pudo contactar: Error: timeout', 'No se pudo contactar: timeout'],
    ['sin prefijo', 'sin prefijo'],
    ['', ''],
  ])('%j -> %j', (input, expected) => {
    expect(errText(input)).toBe(expected);
  });

  it('shows the message of an error the page raised itself', () => {
    expect(errText(new Error('boom'))).toBe('boom');
    expect(errText(new TypeError('Failed to fetch'))).toBe('Failed to fetch');
  });
});

describe('events', () => {
  it('delivers native events to listeners until they unsubscribe', () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = listen('tray://status', (p) => a.push(p));
    const stopB = listen('tray://status', (p) => b.push(p));
    window.__TOLV_EMIT__!('tray://status', null);
    window.__TOLV_EMIT__!('other', 1);
    stopA();
    window.__TOLV_EMIT__!('tray://status', { n: 2 });
    stopB();
    window.__TOLV_EMIT__!('tray://status', 3);
    expect(a).toEqual([null]);
    expect(b).toEqual([null, { n: 2 }]);
  });
});

describe('channels', () => {
  it('serialises as {"__channel": id} and receives its messages in order until closed', () => {
    const got: unknown[] = [];
    const ch = new Channel<{ progress: number }>((m) => got.push(m));
    const other = new Channel(() => got.push('wrong'));
    expect(ch.id).not.toBe(other.id);
    expect(Number.isInteger(ch.id) && ch.id >= 0 && ch.id <= 0xffffffff).toBe(true);
    expect(JSON.parse(JSON.stringify({ url: 'u', onProgress: ch }))).toEqual({
      url: 'u',
      onProgress: { __channel: ch.id },
    });
    window.__TOLV_CHANNEL__!(ch.id, { progress: 1 });
    window.__TOLV_CHANNEL__!(ch.id, { progress: 2 });
    window.__TOLV_CHANNEL__!(12345, { progress: 99 });
    ch.close();
    window.__TOLV_CHANNEL__!(ch.id, { progress: 3 });
    other.close();
    expect(got).toEqual([{ progress: 1 }, { progress: 2 }]);
  });
});

describe('convertFileSrc', () => {
  it('puts the whole native path, encoded, under the asset scheme', () => {
    expect(convertFileSrc('C:\\Users\\p\\Pictures\\GTA V\\a b#1.png')).toBe(
      'tolv-asset://localhost/C%3A%5CUsers%5Cp%5CPictures%5CGTA%20V%5Ca%20b%231.png',
    );
  });
});
