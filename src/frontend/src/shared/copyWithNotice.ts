// The copy rule of every "copy" action: the text is trimmed, empty text is not copied, success
// shows the given notice and a failure the manual-copy notice. Returns whether the text was copied.
import { copyText } from './clipboard';

export const COPY_FAILED = '复制失败，请手动选择文本复制。';
export const COPIED = '已复制。';

export async function copyWithNotice(
  text: string,
  notice: string | undefined,
  setNotice: (text: string) => void,
  write: (text: string) => Promise<boolean> = copyText,
): Promise<boolean> {
  const trimmed = text.trim();
  if (!trimmed) return false;
  if (await write(trimmed)) {
    setNotice(notice || COPIED);
    return true;
  }
  setNotice(COPY_FAILED);
  return false;
}
