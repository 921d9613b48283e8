// Progress of the page's downloads (the FiveM installer, the self-update).

/** Whole percent of `received` out of `total` bytes (halves up), at most 100. */
export function downloadPercent(received: number, total: number): number {
  return Math.min(100, Math.round((received * 100) / total));
}
