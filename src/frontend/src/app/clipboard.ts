// The rule every copy button follows: trimmed text, nothing for empty text, a notice either way.
// The writing itself is the page's one clipboard function.
import { copyText as writeClipboardText } from '../shared/clipboard';

export const COPY_FAILED_NOTICE = '复制失败，请手动选择文本复制。';

// Resolves with whether the text was copied; empty text is not copied and shows nothing.
export async function copyText(
  text: string,
  setNotice: (text: string) => void,
  notice = '已复制。',
  write: (text: string) => Promise<boolean> = (value) => writeClipboardText(value),
): Promise<boolean> {
  const trimmed = text.trim();
  if (!trimmed) return false;
  const copied = await write(trimmed);
  setNotice(copied ? notice : COPY_FAILED_NOTICE);
  return copied;
}
