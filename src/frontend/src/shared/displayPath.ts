// How a path is shown in texts for an agent: Windows' extended-length prefixes are dropped, so
// "\\?\UNC\server\share" reads "\\server\share" and "\\?\C:\x" reads "C:\x". Other paths pass as they are.
const UNC_PREFIX = '\\\\?\\UNC\\';
const EXTENDED_PREFIX = '\\\\?\\';

export function displayPath(path: string): string {
  if (path.startsWith(UNC_PREFIX)) return '\\\\' + path.slice(UNC_PREFIX.length);
  if (path.startsWith(EXTENDED_PREFIX)) return path.slice(EXTENDED_PREFIX.length);
  return path;
}
