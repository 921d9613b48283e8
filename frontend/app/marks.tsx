// Small pieces of the product's identity shared by the faces.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import type { AccountProfile } from '../service/records';
import { roleColour } from '../service/records';

export const PRODUCT_WORD = 'TOLVANIQUE';

/** The product mark: a rounded square holding one letter. */
export function Mark({ letter = PRODUCT_WORD[0], cls = '' }: { letter?: string; cls?: string }) {
  return <div class={`mark ${cls}`.trim()}>{letter}</div>;
}

/** The product word split after its sixth letter, the rest in the accent colour. */
export function ProductName({ cls }: { cls: string }) {
  return (
    <span class={cls}>
      {PRODUCT_WORD.slice(0, 6)}
      <b>{PRODUCT_WORD.slice(6)}</b>
    </span>
  );
}

export function profileName(p: AccountProfile): string {
  return typeof p.name === 'string' ? p.name : '';
}

/** First character of the name in upper case, standing in for a missing avatar. */
export function initial(p: AccountProfile): string {
  const first = [...profileName(p)][0];
  return first ? first.toUpperCase() : '?';
}

export function hasAvatar(p: AccountProfile): boolean {
  return typeof p.avatar === 'string' && p.avatar !== '';
}

export function profileColour(p: AccountProfile): string {
  return roleColour(p.tier);
}

/**
 * The profile's avatar, ringed in the role colour; `fallback` (the name's
 * initial) when there is none or its picture cannot be shown. A new address
 * gets its own try.
 */
export function Avatar(props: { profile: AccountProfile; cls: string; fallback: ComponentChildren }) {
  const { profile, cls, fallback } = props;
  const [broken, setBroken] = useState<string | null>(null);
  const src = hasAvatar(profile) ? (profile.avatar as string) : '';
  if (src === '' || src === broken) return <>{fallback}</>;
  return (
    <img
      class={cls}
      src={src}
      alt=""
      style={{ borderColor: profileColour(profile) }}
      onError={() => setBroken(src)}
    />
  );
}

/** Whitelisted means a true value; absent, null, false, 0 and "" do not count. */
export function isWhitelisted(p: AccountProfile | null): boolean {
  return !!p && typeof p.permissions === 'object' && p.permissions !== null && !!p.permissions.whitelisted;
}

/** Discord's logo, drawn in the current text colour. */
export function DiscordLogo() {
  return (
    <svg class="discord-logo" width="16" height="16" viewBox="0 0 24 24" aria-hidden="true">
      <path
        fill="currentColor"
        fill-rule="evenodd"
        d="M19.6 5.2C18.1 4.5 16.6 4.1 15 3.8l-.5 1c-1.6-.2-3.4-.2-5 0l-.5-1c-1.6.3-3.1.7-4.6 1.4C1.6 9.4.9 13.4 1.2 17.4c1.9 1.4 3.7 2.2 5.5 2.8l1.2-1.9c-.7-.3-1.3-.6-1.9-1l.4-.3c3.6 1.7 7.6 1.7 11.2 0l.4.3c-.6.4-1.2.7-1.9 1l1.2 1.9c1.8-.6 3.6-1.4 5.5-2.8.4-4.6-.7-8.6-3.2-12.2ZM8.9 11.2c-1 0-1.8.9-1.8 2s.8 2 1.8 2 1.8-.9 1.8-2-.8-2-1.8-2Zm6.2 0c-1 0-1.8.9-1.8 2s.8 2 1.8 2 1.8-.9 1.8-2-.8-2-1.8-2Z"
      />
    </svg>
  );
}
