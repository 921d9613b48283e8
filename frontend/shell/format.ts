// Size text shared by the home, install and settings screens.
const GB = 1073741824;
const MB = 1048576;

export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !(bytes > 0)) return '—';
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${Math.floor(bytes / MB + 0.5)} MB`;
  return '< 1 MB';
}
