// The share screen's state for the page life and its logic: preset uploads through the backend
// (every base URL in turn for every path), the promotion submission, the two record lists and
// their labels. Exports: ShareMode, ShareState, ShareDeps, createShareStore, ShareStore, lastPathComponent,
// uploadSummary, uploadStatusLabel, submissionStatusLabel, submissionTitle, listDate, inviteCodeOf,
// inviteShareText, SHARE_TEXTS.
import type { CurrentUser, PromotionSubmission, ShareUpload } from '../../service/endpoints';
import { MAX_PROMOTION_IMAGES } from '../../service/endpoints';
import { createObservable } from '../../service/observable';

export type ShareMode = 'invite' | 'promotion' | 'preset';

export const SHARE_TEXTS = {
  accountLabel: '用户中心',
  noPaths: '请先选择预设文件夹或 zip 文件。',
  noProof: '请填写视频链接、账号说明，或上传截图证明。',
  submittingProof: '正在提交分享证明...',
  submittedProof: '已提交，等待管理员审核。',
} as const;

export const loginFirstToUpload = (label: string) => `请先登录${label}后再上传预设。`;
export const loginFirstToSubmit = (label: string) => `请先登录${label}后再提交分享证明。`;

export function lastPathComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

export function uploadSummary(ok: number, failures: string[]): string {
  if (failures.length) return `已上传 ${ok} 个，失败 ${failures.length} 个：${failures.slice(0, 2).join('；')}`;
  return `已上传 ${ok} 个，等待管理员整理采用。`;
}

const UPLOAD_LABELS: Record<string, string> = { uploaded: '已上传', accepted: '已采用', rejected: '未采用' };
const SUBMISSION_LABELS: Record<string, string> = { pending: '待审核', accepted: '已通过', rejected: '未通过' };

export const uploadStatusLabel = (status: unknown) => UPLOAD_LABELS[String(status ?? '')] ?? String(status ?? '');
export const submissionStatusLabel = (status: unknown) => SUBMISSION_LABELS[String(status ?? '')] ?? String(status ?? '');

export function submissionTitle(row: PromotionSubmission): string {
  const first = (row.content_text ?? '').trim().split(/\s+/)[0] ?? '';
  return first || `${Array.isArray(row.image_urls) ? row.image_urls.length : 0} 张截图`;
}

// A timestamp as a local date of the "zh-CN" form; any other text unchanged.
export function listDate(text: unknown): string {
  const value = typeof text === 'string' ? text : '';
  const time = Date.parse(value);
  return Number.isNaN(time) ? value : new Date(time).toLocaleDateString('zh-CN');
}

export function uploadDetail(row: ShareUpload): string {
  let line = listDate(row.created_at);
  if (row.is_original) line += ' · 原创声明';
  if (row.final_preset_slug) line += ` · ${row.final_preset_slug}`;
  return line;
}

export function submissionDetail(row: PromotionSubmission): string {
  const images = Array.isArray(row.image_urls) ? row.image_urls.length : 0;
  return listDate(row.created_at) + (images > 0 ? ` · ${images} 张截图` : '');
}

export function inviteCodeOf(user: CurrentUser | null): string {
  return user?.referral?.invite_code || user?.user?.invite_code || '';
}

export function inviteShareText(code: string, websiteUrl: string): string {
  return ['Hi~~ 分享一个剪映预设免费下载工具，还可以使用模板进行 AI 剪辑！', websiteUrl, `我的邀请码：${code}`].join('\n');
}

export interface ShareState {
  mode: ShareMode;
  paths: string[];
  note: string;
  original: boolean;
  uploads: ShareUpload[];
  uploading: boolean;
  uploadMessage: string;
  promotionText: string;
  images: File[];
  // Changes when the picker must be emptied.
  pickerKey: number;
  submissions: PromotionSubmission[];
  submitting: boolean;
  promotionMessage: string;
}

export interface ShareDeps {
  token(): string;
  baseUrls(): string[];
  uploadShareSource(args: { path: string; apiBaseUrl: string; authToken: string; note: string; isOriginal: boolean }): Promise<unknown>;
  fetchUploads(token: string): Promise<ShareUpload[]>;
  fetchSubmissions(token: string): Promise<PromotionSubmission[]>;
  submitPromotion(form: { contentText: string; images: File[] }, token: string): Promise<void>;
  messageOf(reason: unknown): string;
}

export interface ScreenLinks {
  openAccount(): void;
  setError(text: string): void;
}

export function createShareStore(deps: ShareDeps) {
  const changes = createObservable();
  let state: ShareState = {
    mode: 'preset',
    paths: [],
    note: '',
    original: false,
    uploads: [],
    uploading: false,
    uploadMessage: '',
    promotionText: '',
    images: [],
    pickerKey: 0,
    submissions: [],
    submitting: false,
    promotionMessage: '',
  };
  const set = (patch: Partial<ShareState>) => {
    state = { ...state, ...patch };
    changes.notify();
  };

  // A failed load leaves the list as it was; an answer for a token no longer held is dropped.
  async function loadList<K extends 'uploads' | 'submissions'>(
    key: K,
    fetch: (token: string) => Promise<ShareState[K]>,
    token: string,
  ): Promise<void> {
    if (!token) return;
    try {
      const rows = await fetch(token);
      if (deps.token() === token) set({ [key]: rows } as Partial<ShareState>);
    } catch (reason) {
      console.warn(key === 'uploads' ? '读取上传记录失败：' : '读取分享记录失败：', deps.messageOf(reason));
    }
  }
  const loadUploads = (token = deps.token()) => loadList('uploads', deps.fetchUploads, token);
  const loadSubmissions = (token = deps.token()) => loadList('submissions', deps.fetchSubmissions, token);

  function tokenChanged(token: string): void {
    if (!token) {
      set({ uploads: [], submissions: [] });
      return;
    }
    void loadUploads(token);
    void loadSubmissions(token);
  }

  // The current token; without one the account screen opens with `refusal` on the error line.
  function heldToken(links: ScreenLinks, refusal: string): string {
    const token = deps.token();
    if (!token) {
      links.openAccount();
      links.setError(refusal);
    }
    return token;
  }

  async function upload(links: ScreenLinks): Promise<void> {
    const token = heldToken(links, loginFirstToUpload(SHARE_TEXTS.accountLabel));
    if (!token || state.uploading) return;
    const paths = state.paths.map((path) => path.trim()).filter(Boolean);
    if (!paths.length) {
      set({ uploadMessage: SHARE_TEXTS.noPaths });
      return;
    }
    links.setError('');
    set({ uploadMessage: `正在上传 ${paths.length} 个预设，请稍候...`, uploading: true });
    try {
      let ok = 0;
      const failures: string[] = [];
      for (const path of paths) {
        let last = '';
        let done = false;
        for (const apiBaseUrl of deps.baseUrls()) {
          try {
            await deps.uploadShareSource({ path, apiBaseUrl, authToken: token, note: state.note, isOriginal: state.original });
            done = true;
            break;
          } catch (reason) {
            last = deps.messageOf(reason);
          }
        }
        if (done) ok += 1;
        else failures.push(`${lastPathComponent(path)}：${last}`);
      }
      if (ok > 0) {
        set({ paths: [], note: '', original: false });
        void loadUploads();
      }
      set({ uploadMessage: uploadSummary(ok, failures) });
    } catch (reason) {
      set({ uploadMessage: deps.messageOf(reason) });
    } finally {
      set({ uploading: false });
    }
  }

  async function submit(links: ScreenLinks): Promise<void> {
    const token = heldToken(links, loginFirstToSubmit(SHARE_TEXTS.accountLabel));
    if (!token || state.submitting) return;
    const contentText = state.promotionText.trim();
    if (!contentText && !state.images.length) {
      set({ promotionMessage: SHARE_TEXTS.noProof });
      return;
    }
    set({ submitting: true, promotionMessage: SHARE_TEXTS.submittingProof });
    try {
      await deps.submitPromotion({ contentText, images: state.images.slice(0, MAX_PROMOTION_IMAGES) }, token);
      set({ promotionText: '', images: [], pickerKey: state.pickerKey + 1, promotionMessage: SHARE_TEXTS.submittedProof });
      void loadSubmissions();
    } catch (reason) {
      set({ promotionMessage: deps.messageOf(reason) });
    } finally {
      set({ submitting: false });
    }
  }

  return {
    state: () => state,
    subscribe: changes.subscribe,
    setMode: (mode: ShareMode) => set({ mode }),
    setPaths: (paths: string[]) => set({ paths }),
    setNote: (note: string) => set({ note }),
    setOriginal: (original: boolean) => set({ original }),
    setPromotionText: (promotionText: string) => set({ promotionText }),
    // Only the first six chosen pictures are taken.
    setImages: (files: File[]) => set({ images: files.slice(0, MAX_PROMOTION_IMAGES) }),
    tokenChanged,
    upload,
    submit,
  };
}

export type ShareStore = ReturnType<typeof createShareStore>;
