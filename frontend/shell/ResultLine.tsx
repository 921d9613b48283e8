// A screen's result line: "✓ " before a success, "✖ " before a failure.

export interface ResultMessage {
  ok: boolean;
  text: string;
}

export function ResultLine({ msg }: { msg: ResultMessage | null }) {
  if (!msg) return null;
  return (
    <div class={msg.ok ? 'opt-msg ok' : 'opt-msg err'} role="status">
      {msg.ok ? '✓ ' : '✖ '}
      {msg.text}
    </div>
  );
}
