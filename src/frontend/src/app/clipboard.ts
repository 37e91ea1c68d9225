// Copying text for the user: the shell's clipboard, else a hidden text area and the document's copy
// command (a web view may refuse both after a long wait); and the rule every copy button follows
// (trimmed text, nothing for empty text, a notice either way). Exports: writeClipboardText, copyText,
// COPY_FAILED_NOTICE.
import { writeClipboard } from '../bridge';

export const COPY_FAILED_NOTICE = '复制失败，请手动选择文本复制。';

function copyThroughTextArea(text: string): boolean {
  const area = document.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

export async function writeClipboardText(text: string): Promise<boolean> {
  try {
    await writeClipboard(text);
    return true;
  } catch {
    return copyThroughTextArea(text);
  }
}

// Resolves with whether the text was copied; empty text is not copied and shows nothing.
export async function copyText(
  text: string,
  setNotice: (text: string) => void,
  notice = '已复制。',
  write: (text: string) => Promise<boolean> = writeClipboardText,
): Promise<boolean> {
  const trimmed = text.trim();
  if (!trimmed) return false;
  const copied = await write(trimmed);
  setNotice(copied ? notice : COPY_FAILED_NOTICE);
  return copied;
}
