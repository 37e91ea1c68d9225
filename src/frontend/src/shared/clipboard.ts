// The page's one way to put text on the clipboard. The shell's clipboard comes first: it works
// after long waits, when the web view no longer counts the click as a user gesture. Failing that,
// a hidden read-only text area is selected and copied with the document's copy command.
import { writeClipboard } from '../bridge';

export interface ClipboardDeps {
  writeShell(text: string): Promise<unknown>;
  document: Document;
}

const defaultDeps = (): ClipboardDeps => ({ writeShell: writeClipboard, document: globalThis.document });

function copyThroughTextArea(doc: Document, text: string): boolean {
  const area = doc.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.setAttribute('aria-hidden', 'true');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  area.style.top = '0';
  const focused = doc.activeElement as HTMLElement | null;
  doc.body.appendChild(area);
  try {
    area.select();
    return doc.execCommand('copy') === true;
  } catch {
    return false;
  } finally {
    area.remove();
    focused?.focus?.();
  }
}

// True when the text reached the clipboard by either road.
export async function copyText(text: string, deps: ClipboardDeps = defaultDeps()): Promise<boolean> {
  try {
    await deps.writeShell(text);
    return true;
  } catch {
    // the shell refused or is absent: the text area below is the page's own road
  }
  if (!deps.document?.body) return false;
  return copyThroughTextArea(deps.document, text);
}
