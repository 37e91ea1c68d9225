// What the user reads when sending an SMS code or logging in with it fails, and how long the send
// button then waits. Exports: SmsErrorKind, SmsErrorView, mapSmsError, sendCodeCooldown.
import { ApiRequestError, cooldownValue } from './apiError';

export type SmsErrorKind = 'send' | 'login';

export interface SmsErrorView {
  message: string;
  cooldownSeconds: number;
}

const WAIT_PATTERN = /Please wait\s+(\d+(?:\.\d+)?)\s+seconds?\s+before requesting another code/i;
const HAN = /[\u3400-\u9fff]/;

function firstPresent(data: Record<string, unknown>, keys: string[]): unknown {
  for (const key of keys) {
    if (data[key] !== undefined && data[key] !== null) return data[key];
  }
  return undefined;
}

export function mapSmsError(error: unknown, kind: SmsErrorKind): SmsErrorView {
  const service = error instanceof ApiRequestError ? error : undefined;
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  const matched = WAIT_PATTERN.exec(text);
  const wait =
    cooldownValue(service?.retryAfterSeconds) ||
    cooldownValue(firstPresent(service?.data ?? {}, ['retry_after_seconds', 'retry_after', 'cooldown_seconds'])) ||
    cooldownValue(matched ? Number(matched[1]) : undefined);
  const code = service?.code ?? '';

  if (kind === 'send' && (code === 'sms_too_frequent' || matched || (service?.status === 429 && wait > 0))) {
    const seconds = wait || 60;
    return {
      message: `验证码获取过于频繁，请 ${seconds} 秒后重试；如已收到短信，可直接输入验证码登录。`,
      cooldownSeconds: seconds,
    };
  }
  if (code === 'invalid_verification_code') {
    return { message: '验证码错误或已过期，请核对最近收到的 4 位验证码，或重新获取。', cooldownSeconds: 0 };
  }
  if (code === 'request_timeout' || code === 'network_error' || error instanceof TypeError) {
    const reason = code === 'request_timeout' ? '请求超时' : '网络连接异常';
    return kind === 'send'
      ? { message: `${reason}，短信可能已经发送，请先查看手机短信，60 秒后再试。`, cooldownSeconds: 60 }
      : { message: `${reason}，请检查网络后重新登录。`, cooldownSeconds: 0 };
  }
  if (kind === 'send' && code === 'invalid_response') {
    return { message: '服务器响应异常，短信可能已经发送，请先查看手机短信，60 秒后再试。', cooldownSeconds: 60 };
  }
  if (HAN.test(text)) return { message: text, cooldownSeconds: 0 };
  return { message: kind === 'send' ? '发送验证码失败，请稍后重试。' : '登录失败，请稍后重试。', cooldownSeconds: 0 };
}

// The cooldown a successful send-code answer asks for; 60 s when it names none.
export function sendCodeCooldown(answer: unknown): number {
  const data = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  return cooldownValue(firstPresent(data, ['cooldown_seconds', 'retry_after_seconds', 'retry_after'])) || 60;
}
