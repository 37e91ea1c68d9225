// The source paths of the add panel, kept as text with one path per line.

function lines(text: string): string[] {
  return text.split(/\r?\n/).map((line) => line.trim()).filter((line) => line !== '');
}

// The current lines then the new paths, each kept once (its first occurrence).
export function addSourcePaths(current: string, added: readonly string[]): string {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const path of [...lines(current), ...added.map((item) => String(item).trim())]) {
    if (path === '' || seen.has(path)) continue;
    seen.add(path);
    out.push(path);
  }
  return out.join('\n');
}

// The lines sent to an import: as typed, duplicates included.
export function sourcePathsOf(text: string): string[] {
  return lines(text);
}

// Drive letter with a separator, a leading "\\" pair, or a leading "/" (Linux paths take the last).
export function looksAbsolute(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\') || path.startsWith('/');
}

// A file:// URL names a local path; the host part ("localhost" or empty) is dropped.
export function fileUrlPath(line: string): string {
  if (!/^file:\/\//i.test(line)) return line;
  let rest = line.slice('file://'.length);
  const slash = rest.indexOf('/');
  if (slash > 0 && rest.slice(0, slash).toLowerCase() === 'localhost') rest = rest.slice(slash);
  let path: string;
  try {
    path = decodeURIComponent(rest);
  } catch {
    path = rest;
  }
  // "file:///C:/x" names "C:/x".
  return /^\/[A-Za-z]:[\\/]/.test(path) ? path.slice(1) : path;
}

export interface WebDropData {
  files: readonly { path?: unknown }[];
  uriList: string;
  plainText: string;
}

// The paths a drop on the zone carries: the files' own paths when the engine gives them, else the
// URI list (or plain text) read line by line, keeping only absolute paths.
export function webDropPaths(data: WebDropData): string[] {
  const filePaths = data.files
    .map((file) => (typeof file.path === 'string' ? file.path.trim() : ''))
    .filter((path) => path !== '');
  if (filePaths.length > 0) return filePaths;
  const text = data.uriList || data.plainText;
  return lines(text)
    .filter((line) => !line.startsWith('#'))
    .map(fileUrlPath)
    .filter(looksAbsolute);
}

export function dataTransferPaths(transfer: DataTransfer | null): string[] {
  if (!transfer) return [];
  return webDropPaths({
    files: Array.from(transfer.files ?? []) as unknown as { path?: unknown }[],
    uriList: transfer.getData('text/uri-list') || '',
    plainText: transfer.getData('text/plain') || '',
  });
}
