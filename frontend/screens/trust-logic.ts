// Pure rules of the trust screen: its trust points and the release's digest.
import { FileCheck, Lock, RefreshCcw, UserCheck, type LucideIcon } from 'lucide-preact';
import type { ReleaseManifest } from '../service/records';
import { SERVICE_BASE_URL, VIRUSTOTAL_URL } from '../shell/settings';

export const TRUST_POINTS: readonly { icon: LucideIcon; title: string; text: string }[] = [
  {
    icon: UserCheck,
    title: 'Sin permisos de administrador',
    text: 'Se instala solo para tu usuario. Nunca pide control total de tu PC.',
  },
  {
    icon: RefreshCcw,
    title: 'Actualizaciones firmadas',
    text: 'Cada actualización se verifica criptográficamente (minisign) antes de instalarse. Nadie puede colártela.',
  },
  {
    icon: Lock,
    title: 'Tu Discord está seguro',
    text: 'El login abre tu navegador; el launcher nunca ve tu contraseña ni guarda tu token en texto plano.',
  },
  {
    icon: FileCheck,
    title: 'Descarga verificable',
    text: 'Puedes comprobar tú mismo que el archivo es idéntico al oficial con su huella SHA-256.',
  },
];

/** The published version, or null when the manifest names none. */
export function publishedVersion(m: ReleaseManifest | null): string | null {
  return typeof m?.version === 'string' && m.version !== '' ? m.version : null;
}

const SHA256 = /^[0-9a-fA-F]{64}$/;

/**
 * The release's SHA-256 as the manifest gives it, only when it is one: 64
 * hexadecimal digits. Anything else could not be compared with a file and
 * would be put into a web address.
 */
export function releaseDigest(m: ReleaseManifest | null): string | null {
  return typeof m?.sha256 === 'string' && SHA256.test(m.sha256) ? m.sha256 : null;
}

/** VirusTotal's report page of the file with that digest. */
export function virusTotalUrl(digest: string): string {
  return `${VIRUSTOTAL_URL}/gui/file/${encodeURIComponent(digest)}`;
}

/** The launcher's official page. */
export const OFFICIAL_PAGE_URL = `${SERVICE_BASE_URL}/launcher`;
