// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ApiRequestError } from './apiError';
import { mapSmsError, sendCodeCooldown, type SmsErrorKind } from './sms';

const tooFrequent = (seconds: number) => `验证码获取过于频繁，请 ${seconds} 秒后重试；如已收到短信，可直接输入验证码登录。`;
const err = (message: string, status = 0, code = '', retryAfter = 0, data: Record<string, unknown> = {}) =>
  new ApiRequestError(message, status, code, retryAfter, data);

describe('SMS error mapping', () => {
  const cases: { name: string; error: unknown; kind: SmsErrorKind; message: string; cooldown: number }[] = [
    { name: '429 with retry-after 30', error: err('Too Many Requests', 429, 'rate_limited', 30), kind: 'send', message: tooFrequent(30), cooldown: 30 },
    {
      name: '429 without retry-after or cooldown fields falls through',
      error: err('Too Many Requests', 429, 'rate_limited'),
      kind: 'send',
      message: '发送验证码失败，请稍后重试。',
      cooldown: 0,
    },
    { name: 'sms_too_frequent without a wait gives 60', error: err('x', 400, 'sms_too_frequent'), kind: 'send', message: tooFrequent(60), cooldown: 60 },
    {
      name: 'the wait from the body fields, first present',
      error: err('x', 400, 'sms_too_frequent', 0, { retry_after_seconds: null, retry_after: 45.2, cooldown_seconds: 10 }),
      kind: 'send',
      message: tooFrequent(46),
      cooldown: 46,
    },
    {
      name: 'the wait read from an English message',
      error: err('please WAIT  42 seconds before requesting another code', 400, 'other'),
      kind: 'send',
      message: tooFrequent(42),
      cooldown: 42,
    },
    { name: 'a huge wait is capped at one day', error: err('x', 429, '', 100000), kind: 'send', message: tooFrequent(86400), cooldown: 86400 },
    {
      name: 'a wrong code at login',
      error: err('bad code', 400, 'invalid_verification_code'),
      kind: 'login',
      message: '验证码错误或已过期，请核对最近收到的 4 位验证码，或重新获取。',
      cooldown: 0,
    },
    {
      name: 'a send time-out',
      error: err('请求超时，请稍后重试。', 0, 'request_timeout'),
      kind: 'send',
      message: '请求超时，短信可能已经发送，请先查看手机短信，60 秒后再试。',
      cooldown: 60,
    },
    { name: 'a login time-out', error: err('请求超时，请稍后重试。', 0, 'request_timeout'), kind: 'login', message: '请求超时，请检查网络后重新登录。', cooldown: 0 },
    {
      name: 'a network failure at send',
      error: err('Failed to fetch', 0, 'network_error'),
      kind: 'send',
      message: '网络连接异常，短信可能已经发送，请先查看手机短信，60 秒后再试。',
      cooldown: 60,
    },
    { name: 'a bare TypeError at login', error: new TypeError('Failed to fetch'), kind: 'login', message: '网络连接异常，请检查网络后重新登录。', cooldown: 0 },
    {
      name: 'an invalid response at send',
      error: err('API x returned 502 text/html', 502, 'invalid_response'),
      kind: 'send',
      message: '服务器响应异常，短信可能已经发送，请先查看手机短信，60 秒后再试。',
      cooldown: 60,
    },
    { name: 'an invalid response at login', error: err('API x returned 502 text/html', 502, 'invalid_response'), kind: 'login', message: '登录失败，请稍后重试。', cooldown: 0 },
    { name: 'a Chinese service text is shown unchanged', error: err('手机号格式不正确', 400, 'bad_phone'), kind: 'send', message: '手机号格式不正确', cooldown: 0 },
    { name: 'an English text at login', error: err('Internal error', 500), kind: 'login', message: '登录失败，请稍后重试。', cooldown: 0 },
    { name: 'something that is no error', error: 'boom', kind: 'send', message: '发送验证码失败，请稍后重试。', cooldown: 0 },
  ];
  for (const c of cases) {
    it(c.name, () => expect(mapSmsError(c.error, c.kind)).toEqual({ message: c.message, cooldownSeconds: c.cooldown }));
  }
});

describe('cooldown of a successful send', () => {
  const cases: [unknown, number][] = [
    [{ cooldown_seconds: 90 }, 90],
    [{ cooldown_seconds: null, retry_after_seconds: 12.1 }, 13],
    [{ retry_after: 100000 }, 86400],
    [{ cooldown_seconds: 0 }, 60],
    [{}, 60],
    [null, 60],
  ];
  for (const [answer, seconds] of cases) it(JSON.stringify(answer), () => expect(sendCodeCooldown(answer)).toBe(seconds));
});
