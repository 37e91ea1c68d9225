// The size of the preview dialog's video frame from the video's size and the window's inner size:
// the video's aspect (9:16 until its metadata arrive), at most 720 wide and 600 high, leaving room
// for the dialog's margins and header. The dialog is 16 pixels wider than the frame.
export const PORTRAIT_ASPECT = 9 / 16;

export interface PreviewSize {
  width: number;
  height: number;
  dialogWidth: number;
}

export function previewFrameSize(videoWidth: number, videoHeight: number, innerWidth: number, innerHeight: number): PreviewSize {
  const valid = (value: number) => Number.isFinite(value) && value > 0;
  const aspect = valid(videoWidth) && valid(videoHeight) ? videoWidth / videoHeight : PORTRAIT_ASPECT;
  const widthLimit = Math.max(1, Math.min(innerWidth - 48, 720));
  const heightLimit = Math.max(1, Math.min(0.8 * innerHeight, 600) - 52);
  const height = Math.min(heightLimit, widthLimit / aspect);
  const width = height * aspect;
  return { width, height, dialogWidth: width + 16 };
}
