// The error of every request to the maker's service, and the two readings of waiting times.
// Exports: ApiRequestError, ApiErrorData, retryAfterSeconds, cooldownValue, isAbortError,
// TIMEOUT_MESSAGE.

export type ApiErrorData = Record<string, unknown>;

export const TIMEOUT_MESSAGE = '请求超时，请稍后重试。';

export class ApiRequestError extends Error {
  readonly status: number;
  readonly code: string;
  readonly retryAfterSeconds: number;
  readonly data: ApiErrorData;

  constructor(message: string, status = 0, code = '', retryAfterSeconds = 0, data: ApiErrorData = {}) {
    super(message);
    this.name = 'ApiRequestError';
    this.status = status;
    this.code = code;
    this.retryAfterSeconds = retryAfterSeconds;
    this.data = data;
  }
}

// The `retry-after` header in whole seconds: a number of seconds, or an HTTP date from now.
export function retryAfterSeconds(header: string | null | undefined, nowMs: number): number {
  if (header == null) return 0;
  const text = header.trim();
  if (text === '') return 0;
  const seconds = Number(text);
  if (Number.isFinite(seconds)) return Math.max(0, Math.ceil(seconds));
  const date = Date.parse(text);
  if (Number.isNaN(date)) return 0;
  return Math.max(0, Math.ceil((date - nowMs) / 1000));
}

// An SMS cooldown in whole seconds, at most one day.
export function cooldownValue(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return 0;
  return Math.min(86400, Math.ceil(value));
}

export function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}
