// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Json } from '../bridge';
import { installFakeTransport } from '../testing/fakeTransport';
import { renderInDocument, unmountRendered } from '../testing/render';
import { DraftTemplateEditorView } from './DraftTemplateEditorView';

const MANIFEST: Json = {
  name: '开场',
  template_slug: 'opening',
  canvas: { width: 1080, height: 1920 },
  duration_us: 15_000_000,
  semantic_catalog: {
    title_presets: [{ members: [{ subtitle_role: 'primary', sample_text: '{"text":"第一行\\n第二行"}', max_chars: 8, min_chars: 4 }], atomic: false }],
    subtitle_policy: { total_primary_count: 4, bilingual_ratio: 0.256 },
  },
  assets: { music: [{ name: 'bgm', volume: 0.5, duration_us: 8_500 }] },
};

let host: HTMLElement | null = null;
let restore = () => {};
afterEach(async () => {
  await unmountRendered();
  restore();
  vi.restoreAllMocks();
});

async function mount(answers: Record<string, Json>, onBack = () => {}) {
  const fake = installFakeTransport(answers);
  restore = fake.restore;
  host = await renderInDocument(<DraftTemplateEditorView slug="opening" name="开场" onBack={onBack} />);
  return fake;
}

const click = async (label: string) => {
  const button = [...host!.querySelectorAll('button')].find((b) => b.textContent?.startsWith(label));
  if (!button) throw new Error(`no button ${label}`);
  await act(async () => button.click());
};

describe('draft-template editor view', () => {
  it('shows the overview, the text presets and the audio card', async () => {
    await mount({ load_draft_template_editor: { manifest: MANIFEST, analysis: {}, template_dir: '/t/opening', manifest_path: '', validation: {} } });
    const summary = [...host!.querySelectorAll('.dte-summary-card')].map((card) => card.textContent);
    expect(summary).toEqual([
      '画布1080 × 1920', '时长15秒', '轨道0 条', '标题预设1 组', '重点预设0 组', '普通字幕0 种', '音频元素1 个', '转场与效果0 个', '独立元素0 个', '资源文件0 个',
    ]);
    expect(host!.textContent).toContain('当前模板没有重点预设');
    expect(host!.textContent).toContain('清单文件尚未生成');
    expect(host!.querySelector('h2')!.textContent).toBe('开场');
    expect(host!.querySelector('.dte-slug')!.textContent).toBe('opening');

    await click('文字与字幕');
    expect(host!.textContent).toContain('复合片段按完整预设使用。 双语字幕覆盖约 26%。');
    expect(host!.querySelector('.dte-card')!.textContent).toBe('1 槽标题可拆分主第一行 / 第二行主字幕4～8 字');

    await click('音频');
    expect(host!.querySelector('.dte-card')!.textContent).toBe('bgm背景音乐8.5秒音量 0.50');
    await click('转场与特效');
    expect(host!.textContent).toContain('没有解析到相关内容。');
    await click('分析警告');
    expect(host!.textContent).toContain('暂无分析警告。');
  });

  it('back asks only with unsaved edits', async () => {
    const onBack = vi.fn();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await mount({ load_draft_template_editor: { manifest: MANIFEST, analysis: {}, template_dir: '', manifest_path: '', validation: {} } }, onBack);
    const area = host!.querySelector('textarea')!;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
      setter.call(area, '美食');
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(host!.querySelector('.dte-unsaved')).not.toBeNull();
    await click('返回');
    expect(confirm).toHaveBeenCalledWith('当前修改尚未保存，确定返回吗？');
    expect(onBack).not.toHaveBeenCalled();
    confirm.mockReturnValue(true);
    await click('返回');
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});
