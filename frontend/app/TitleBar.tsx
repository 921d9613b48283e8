// The window's own title bar: mark, name, server indicator, window buttons.
import { Minus, Square, X } from 'lucide-preact';
import type { ServerStatus } from '../service/records';
import { closeWindow, minimizeWindow, startDragging, toggleMaximizeWindow } from '../shell/plugins';
import { Mark, ProductName } from './marks';
import { isOnline, playersText } from '../shell/status';

const ignore = () => {};

export function serverText(s: ServerStatus | null): string {
  if (s === null) return 'Conectando…';
  return isOnline(s) ? `${playersText(s)} en la ciudad` : 'Servidor offline';
}

// Drag only from a region's own background: presses on its children (mark,
// name, server text, buttons) keep their meaning.
function onDragPress(e: MouseEvent) {
  if (e.button !== 0 || e.target !== e.currentTarget) return;
  if (e.detail >= 2) toggleMaximizeWindow().catch(ignore);
  else startDragging().catch(ignore);
}

export function TitleBar({ status }: { status: ServerStatus | null }) {
  const online = isOnline(status);
  return (
    <header class="titlebar" onMouseDown={onDragPress}>
      <div class="tb-left" onMouseDown={onDragPress}>
        <Mark cls="tb-mark" />
        <ProductName cls="tb-name" />
        <span class="tb-divider" />
        <span class="tb-server">
          <span class={online ? 'tb-dot on' : 'tb-dot'} />
          <span class="tb-server-text">{serverText(status)}</span>
        </span>
      </div>
      <div class="tb-btns">
        <button class="tb-btn" aria-label="Minimizar" onClick={() => minimizeWindow().catch(ignore)}>
          <Minus size={15} />
        </button>
        <button class="tb-btn" aria-label="Maximizar" onClick={() => toggleMaximizeWindow().catch(ignore)}>
          <Square size={12} />
        </button>
        <button class="tb-btn tb-close" aria-label="Cerrar" onClick={() => closeWindow().catch(ignore)}>
          <X size={16} />
        </button>
      </div>
    </header>
  );
}
