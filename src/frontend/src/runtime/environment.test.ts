// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  COPIED, COPY_REFUSED, STEP_FAILED_TEXT, createEnvironmentSetup, displayedStatus, mainButtonLabel, readinessText, statusLabel,
  type EnvStepId, type EnvironmentDeps, type StepFacts, type StepStatus,
} from './environment';

const loaded = (ready: boolean): StepFacts => ({ loaded: true, ready });
const unknown: StepFacts = { loaded: false, ready: false };

describe('displayed status', () => {
  it.each([
    // name, setup running, setup status, facts, shown
    ['setup running, its own status wins', true, 'installing', loaded(true), 'installing'],
    ['setup running, step without a setup status', true, undefined, loaded(false), 'pending'],
    ['not loaded', false, undefined, unknown, 'checking'],
    ['not loaded after a failed setup', false, 'failed', unknown, 'checking'],
    ['ready', false, undefined, loaded(true), 'success'],
    ['ready although the setup failed it', false, 'failed', loaded(true), 'success'],
    ['not ready, setup failed it', false, 'failed', loaded(false), 'failed'],
    ['not ready, setup passed it', false, 'success', loaded(false), 'pending'],
  ] as const)('%s', (_name, running, setupStatus, facts, shown) => {
    expect(displayedStatus(running, setupStatus, facts)).toBe(shown);
  });
});

describe('readiness and button texts', () => {
  const all = (status: StepStatus): StepStatus[] => [status, status, status, status];
  it.each([
    // name, running, statuses, readiness, main button
    ['all four ready', false, all('success'), '已就绪', '继续配置'],
    ['setup running', true, ['success', 'installing', 'pending', 'pending'], '安装中', '配置中'],
    ['three of four', false, ['success', 'success', 'failed', 'success'], '已完成 3/4', '重试失败'],
    ['one of four', false, ['pending', 'success', 'pending', 'checking'], '已完成 1/4', '继续配置'],
    ['none', false, all('pending'), '未配置', '开始配置'],
    ['none, still checking', false, all('checking'), '未配置', '开始配置'],
    ['failed without any success', false, ['failed', 'pending', 'pending', 'pending'], '未配置', '重试失败'],
  ] as const)('%s', (_name, running, statuses, readiness, button) => {
    expect(readinessText(running, statuses)).toBe(readiness);
    expect(mainButtonLabel(running, statuses)).toBe(button);
  });

  it.each([
    ['checking', '检查中'], ['installing', '安装中'], ['success', '已完成'], ['failed', '失败'], ['pending', '待配置'],
  ] as const)('%s reads %s', (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });
});

type Ready = Record<EnvStepId, boolean>;

// A world of four resources: each install flips its resource to ready when it "works".
function world(start: Partial<Ready>, works: Partial<Ready> = {}, overrides: Partial<EnvironmentDeps> = {}) {
  const ready: Ready = { aiRuntime: false, ffmpeg: false, layout: false, presets: false, ...start };
  const errors: Record<EnvStepId, string> = { aiRuntime: '', ffmpeg: '', layout: '', presets: '' };
  const order: string[] = [];
  const install = (step: EnvStepId) => async () => {
    order.push(step);
    errors[step] = '';
    if (works[step] !== false) ready[step] = true;
    return ready[step];
  };
  const deps: EnvironmentDeps = {
    facts: (step) => loaded(ready[step]),
    anyInstalling: () => false,
    stepError: (step) => errors[step],
    setStepError: (step, text) => void (errors[step] = text),
    layoutUsable: () => ready.layout,
    installAiRuntime: install('aiRuntime'),
    readAiStatus: async () => ({ installed: ready.aiRuntime }),
    storeAiStatus: vi.fn(),
    readFfmpegStatus: async () => ({ installed: ready.ffmpeg }),
    installFfmpeg: install('ffmpeg'),
    installLayout: install('layout'),
    readLayoutUsable: async () => ready.layout,
    installPresets: install('presets'),
    refreshAll: vi.fn(async () => void order.push('refresh')),
    copyText: async () => true,
    messageOf: (reason) => (reason instanceof Error ? reason.message : String(reason)),
    ...overrides,
  };
  const setup = createEnvironmentSetup(deps);
  const shown = () => Object.fromEntries((['aiRuntime', 'ffmpeg', 'layout', 'presets'] as const).map((step) =>
    [step, displayedStatus(setup.state().running, setup.state().setupStatus[step], deps.facts(step))]));
  return { setup, order, errors, deps, shown };
}

describe('environment setup', () => {
  it('installs the missing steps in order and refreshes at the end', async () => {
    const { setup, order, shown } = world({});
    await setup.run();
    expect(order).toEqual(['aiRuntime', 'ffmpeg', 'layout', 'presets', 'refresh']);
    expect(shown()).toEqual({ aiRuntime: 'success', ffmpeg: 'success', layout: 'success', presets: 'success' });
    expect(setup.state().running).toBe(false);
  });

  it('skips what is ready, and FFmpeg when the runtime install brought it', async () => {
    const { setup, order } = world({ layout: true }, {}, {
      readFfmpegStatus: async () => ({ installed: true }),
    });
    await setup.run();
    expect(order).toEqual(['aiRuntime', 'presets', 'refresh']);
  });

  it('a failed step shows the generic text when it has none of its own, and the later steps still run', async () => {
    const { setup, order, errors, shown } = world({ aiRuntime: true, ffmpeg: true, presets: true }, { layout: false });
    await setup.run();
    expect(order).toEqual(['layout', 'refresh']);
    expect(errors.layout).toBe(STEP_FAILED_TEXT);
    expect(shown()).toMatchObject({ layout: 'failed', aiRuntime: 'success' });
    expect(readinessText(false, Object.values(shown()) as StepStatus[])).toBe('已完成 3/4');
  });

  it('an install message of its own is kept; thrown failures become the step error', async () => {
    const { setup, errors, order, shown } = world({}, {}, {
      installAiRuntime: async () => {
        errors.aiRuntime = '后台还没有启用 AI 运行环境下载。';
        return false;
      },
      installLayout: async () => {
        throw new Error('画面版式已安装，但索引刷新失败：x');
      },
    });
    await setup.run();
    expect(errors.aiRuntime).toBe('后台还没有启用 AI 运行环境下载。');
    expect(errors.layout).toBe('画面版式已安装，但索引刷新失败：x');
    expect(order).toEqual(['ffmpeg', 'presets', 'refresh']);
    expect(shown()).toMatchObject({ aiRuntime: 'failed', ffmpeg: 'success', layout: 'failed', presets: 'success' });
  });

  it('a failed status read after the runtime install fails that step and leaves FFmpeg to its own install', async () => {
    const { setup, errors, order } = world({}, {}, {
      readAiStatus: async () => Promise.reject(new Error('读取状态失败')),
    });
    await setup.run();
    expect(errors.aiRuntime).toBe('读取状态失败');
    expect(order).toEqual(['aiRuntime', 'ffmpeg', 'layout', 'presets', 'refresh']);
  });

  it('starts once when pressed twice, and not at all while another install runs', async () => {
    let release!: () => void;
    const { setup, order } = world({ ffmpeg: true, layout: true, presets: true }, {}, {
      installAiRuntime: () => new Promise((resolve) => (release = () => resolve(true))),
    });
    const first = setup.run();
    void setup.run();
    expect(setup.state().running).toBe(true);
    release();
    await first;
    expect(order).toEqual(['refresh']);

    const busy = world({}, {}, { anyInstalling: () => true });
    await busy.setup.run();
    expect(busy.order).toEqual([]);
    expect(busy.setup.state().running).toBe(false);
  });

  it('the copy status belongs to its step and error and ends with the dialog or a setup', async () => {
    let refuse = false;
    const { setup, errors } = world({}, {}, { copyText: async () => !refuse });
    errors.layout = 'E1';
    await setup.copyError('layout');
    expect(setup.state().copy).toEqual({ step: 'layout', error: 'E1', label: COPIED });
    refuse = true;
    await setup.copyError('layout');
    expect(setup.state().copy?.label).toBe(COPY_REFUSED);
    setup.clearCopy();
    expect(setup.state().copy).toBeNull();
    await setup.copyError('layout');
    await setup.run();
    expect(setup.state().copy).toBeNull();
  });
});
