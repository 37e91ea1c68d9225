// Paths dropped on the import and template-test dialogs, and what the test dialog does with them.
// A drop inside the page brings its files' paths and its uri-list and plain-text data; the window's
// own drag-and-drop events bring absolute paths already.
import { fileUrlPath } from '../sucai/paths';

export interface PageDropData {
  // The `path` of each dropped file, where the web view gives one.
  filePaths: readonly unknown[];
  uriList: string;
  plainText: string;
}

export function droppedPath(raw: string): string {
  let text = raw.trim();
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) text = text.slice(1, -1);
  return fileUrlPath(text);
}

export function pageDropPaths(data: PageDropData): string[] {
  const raw: string[] = [];
  for (const path of data.filePaths) if (typeof path === 'string') raw.push(path);
  for (const line of data.uriList.split(/\r?\n|\r/)) {
    const trimmed = line.trim();
    if (trimmed && !trimmed.startsWith('#')) raw.push(trimmed);
  }
  raw.push(data.plainText);
  return raw.map(droppedPath).filter((path) => path !== '');
}

// What a drop gives the test dialog: the first path is the template; one that is no ZIP is a folder,
// which the packing panel takes too.
export interface TemplateDrop {
  templatePath: string;
  packFolder: string | null;
}

export function templateDrop(paths: readonly string[]): TemplateDrop | null {
  const first = paths[0];
  if (first === undefined) return null;
  return { templatePath: first, packFolder: /\.zip$/i.test(first) ? null : first };
}

// The folder holding a file: the text before the last separator, unless that is the first character.
export function folderOfPath(path: string): string {
  const trimmed = path.trim();
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut > 0 ? trimmed.slice(0, cut) : trimmed;
}
