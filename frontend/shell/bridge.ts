/*
 * Page <-> native bridge. The native shell implements exactly this contract.
 *
 * REQUESTS. invoke(cmd, args) posts one string to the WebKit script message
 * handler "tolv" (registered with reply):
 *
 *     window.webkit.messageHandlers.tolv.postMessage('{"cmd":"open_fivem","args":{}}')
 *
 *   cmd   the command name. "plugin:NAME|COMMAND" goes to the shell's plugin
 *         NAME (checked against the page's ACL); every other name goes to the
 *         command dispatcher.
 *   args  always a JSON object, {} when the command takes none.
 *
 * postMessage returns a Promise that the native side settles exactly once:
 *   success  resolved with ONE JS STRING holding the answer as compact JSON
 *            (webkit_script_message_reply_return_value with a string value),
 *            e.g. 'null', 'true', '1234', '"C:\\\\FiveM\\\\FiveM.exe"', '{"installed":false,...}'.
 *            The page parses it; any other resolved value is a bridge fault.
 *   failure  rejected with the error text, unchanged
 *            (webkit_script_message_reply_return_error_message). WebKit hands
 *            the page an Error whose message is that text; a bare string is
 *            accepted too. invoke() always rejects with a plain string.
 *
 * EVENTS (native -> page). The native side evaluates
 *
 *     window.__TOLV_EMIT__("tray://status", null)
 *
 * with the event name as a JS string literal and the payload as a JSON
 * literal. listen(name, cb) calls cb(payload) for each such event.
 *
 * CHANNELS (progress of long plugin calls). new Channel(cb) takes a fresh
 * random unsigned 32-bit id. Placed in args it serialises as
 *
 *     {"__channel": 123456789}
 *
 * and the native side sends each message, in order, by evaluating
 *
 *     window.__TOLV_CHANNEL__(123456789, {"progress":65536,"progressTotal":131072,"total":9437184})
 *
 * (id as a number, message as a JSON literal), all of them before it answers
 * the request that carried the channel. Messages for a closed or unknown id
 * are dropped.
 *
 * ASSET PROTOCOL. convertFileSrc(path) = "tolv-asset://localhost/" +
 * encodeURIComponent(native path); the shell serves files inside the asset
 * scope and answers 403 outside it.
 *
 * PLUGIN COMMANDS the page sends (args -> answer):
 *   plugin:window|minimize          {"label":"main"} -> null
 *   plugin:window|toggle_maximize   {"label":"main"} -> null
 *   plugin:window|close             {"label":"main"} -> null   (the close request; the
 *                                    shell hides to the tray or quits)
 *   plugin:window|start_dragging    {"label":"main"} -> null   (sent on a left press;
 *                                    the shell moves the window once the pointer
 *                                    travels with the button still held)
 *   plugin:opener|open_url          {"url":"https://..."} -> null
 *   plugin:opener|open_path         {"path":"C:\\...\\FiveM.exe"} -> null (within the path scope)
 *   plugin:opener|reveal_item_in_dir {"path":"C:\\...\\shot.png"} -> null
 *   plugin:dialog|open              {"options":{"multiple":false,"directory":false,
 *                                    "filters":[{"name":"...","extensions":["zip"]}]}}
 *                                    -> "C:\\...\\mod.zip" | null (cancelled)
 *   plugin:dialog|save              {"options":{"filters":[...],"defaultPath":"name.json"}}
 *                                    -> "C:\\...\\name.json" | null (cancelled)
 *   plugin:autostart|is_enabled     {} -> true | false
 *   plugin:autostart|enable, plugin:autostart|disable  {} -> null
 *   plugin:updater|check            {} -> null (no newer release) | {"rid":N,"version":"0.25.0",
 *                                    "currentVersion":"0.24.3","date":...,"body":...,"rawJson":{...}}
 *   plugin:updater|download_and_install  {"rid":N,"onEvent":{"__channel":ID}} -> null; channel
 *                                    messages {"event":"Started","data":{"contentLength":N|null}},
 *                                    {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}
 *   plugin:process|restart          {} -> null
 *   plugin:notification|is_permission_granted  {} -> true | false
 *   plugin:notification|request_permission     {} -> "granted" | "denied" | "default"
 *   plugin:notification|notify      {"title":"...","body":"..."} -> null
 *   plugin:upload|download          {"url":"https://...","path":"C:\\...\\FiveM.exe",
 *                                    "headers":{},"onProgress":{"__channel":ID}} -> null;
 *                                    channel messages {"progress":bytes of this chunk,
 *                                    "progressTotal":bytes so far,"total":full length or 0,
 *                                    "transferSpeed":bytes per second}
 */

type Json = unknown;

interface ReplyHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tolv?: ReplyHandler } };
    __TOLV_EMIT__?: (name: string, payload: Json) => void;
    __TOLV_CHANNEL__?: (id: number, message: Json) => void;
  }
}

const BRIDGE_MISSING = 'native bridge unavailable';

function rejectionText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string') {
    return (e as { message: string }).message;
  }
  return String(e);
}

/** Calls a native command; resolves with its JSON answer, rejects with its error text. */
export function invoke<T = Json>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.tolv;
  if (!handler) return Promise.reject(BRIDGE_MISSING);
  let sent: Promise<unknown>;
  try {
    sent = Promise.resolve(handler.postMessage(JSON.stringify({ cmd, args })));
  } catch (e) {
    return Promise.reject(rejectionText(e));
  }
  return sent.then(
    (answer) => {
      if (typeof answer !== 'string') {
        throw `invalid answer to ${cmd}: expected JSON text`;
      }
      try {
        return JSON.parse(answer) as T;
      } catch (e) {
        throw `invalid answer to ${cmd}: ${rejectionText(e)}`;
      }
    },
    (e) => {
      throw rejectionText(e);
    },
  );
}

/**
 * The text a failure shows: rejection values are taken as they are, an error
 * raised by the page reads "Error: {message}"; the first "Error: " goes.
 */
export function errText(e: unknown): string {
  const text = e instanceof Error ? `Error: ${e.message}` : String(e);
  return text.replace('Error: ', '');
}

type Listener = (payload: Json) => void;
const listeners = new Map<string, Set<Listener>>();

/** Subscribes to a native event; returns the unsubscribe function. */
export function listen<T = Json>(name: string, cb: (payload: T) => void): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const fn = cb as Listener;
  set.add(fn);
  return () => {
    const s = listeners.get(name);
    if (!s) return;
    s.delete(fn);
    if (s.size === 0) listeners.delete(name);
  };
}

function emit(name: string, payload: Json): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const cb of [...set]) {
    try {
      cb(payload);
    } catch (e) {
      // One listener's fault must not starve the others.
      console.error(e);
    }
  }
}

const channels = new Map<number, (message: Json) => void>();

function freshChannelId(): number {
  const buf = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(buf);
    const id = buf[0];
    if (!channels.has(id)) return id;
  }
}

/** A stream of messages from the native side for one plugin call. */
export class Channel<T = Json> {
  readonly id: number;

  constructor(onMessage: (message: T) => void) {
    this.id = freshChannelId();
    channels.set(this.id, onMessage as (message: Json) => void);
  }

  /** Stops delivery; later messages for this id are dropped. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

function deliver(id: number, message: Json): void {
  const cb = channels.get(id);
  if (cb) cb(message);
}

/** Address under which the web view loads a local file through the asset protocol. */
export function convertFileSrc(path: string): string {
  return 'tolv-asset://localhost/' + encodeURIComponent(path);
}

window.__TOLV_EMIT__ = emit;
window.__TOLV_CHANNEL__ = deliver;
