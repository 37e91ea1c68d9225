// The settings screen: overview cards for the folders and AI editing, the two guide videos, and the
// maintenance tools behind "更多工具". Each card opens one settings dialog, which the root holds.
import { useRef, useState } from 'react';
import { messageOf } from '../../bridge';
import { useFrame } from '../../app/frameContext';
import { usePresetActionState, usePresetState } from '../presets/instance';
import { settingsTools, useSettingsTools } from './instance';
import { SettingsDialogHost } from './SettingsDialogs';
import { settingsPills, type Pill } from './settingsRules';
import type { SettingsDialog } from './settingsTools';
import './settings.css';

type Guide = 'path' | 'aiEditing';

export function StatePill({ pill }: { pill: Pill }) {
  return <span className={`settings-pill${pill.ok ? ' ok' : ''}`}>{pill.text}</span>;
}

function Card(props: { title: string; text: string; pill: Pill; button: string; onOpen(): void; className?: string }) {
  return (
    <div className={`settings-card${props.className ? ` ${props.className}` : ''}`}>
      <div className="settings-card-text">
        <strong>{props.title}</strong>
        <span title={props.text}>{props.text}</span>
      </div>
      <StatePill pill={props.pill} />
      <button type="button" className="button" onClick={props.onOpen}>{props.button}</button>
    </div>
  );
}

function Guides() {
  const frame = useFrame();
  const [guide, setGuide] = useState<Guide | null>(null);
  const [playing, setPlaying] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  const { settingHelpVideoUrl, aiEditingHelpVideoUrl } = frame.appConfig;
  const source = guide === 'aiEditing' && aiEditingHelpVideoUrl ? aiEditingHelpVideoUrl : settingHelpVideoUrl;

  const choose = (next: Guide) => {
    video.current?.pause();
    setPlaying(false);
    setGuide((current) => (current === next ? null : next));
  };
  const toggle = () => {
    const element = video.current;
    if (!element) return;
    if (element.paused) element.play().catch((reason) => frame.setError(messageOf(reason)));
    else element.pause();
  };
  const label = playing ? '暂停教程视频' : '播放教程视频';

  return (
    <div className="settings-guides">
      <div className="settings-guide-buttons">
        {([['path', '剪映路径教程 (65秒)'], ['aiEditing', '启动 AI 教程 (15秒)']] as const).map(([id, text]) => (
          <button key={id} type="button" className={`settings-guide-button${guide === id ? ' active' : ''}`}
            aria-pressed={guide === id} onClick={() => choose(id)}>{text}</button>
        ))}
      </div>
      {guide && (
        <div className="settings-guide-video">
          <video key={guide} ref={video} src={source || undefined} preload="metadata" playsInline onClick={toggle}
            onPlay={() => setPlaying(true)} onPause={() => setPlaying(false)} onEnded={() => setPlaying(false)} />
          <button type="button" className={`settings-guide-play${playing ? ' playing' : ''}`} aria-label={label} title={label}
            onClick={toggle}>
            {playing ? '❚❚' : '▶'}
          </button>
        </div>
      )}
    </div>
  );
}

export function SettingsScreen() {
  const frame = useFrame();
  const tools = useSettingsTools();
  const { localScan } = usePresetState();
  const { importResults } = usePresetActionState();
  const [moreOpen, setMoreOpen] = useState(false);
  const open = (dialog: SettingsDialog) => frame.setSettingsDialog(dialog);
  const pills = settingsPills({
    presetDirText: frame.presetDirText,
    presetScanFound: localScan.exists,
    draftOutputText: frame.draftOutputText,
    aiEditingEnabled: frame.aiEditingEnabled,
    darkTheme: frame.darkTheme,
    appDataDir: tools.appDataDir,
    importResultCount: importResults.length,
  });
  const themeLabel = frame.darkTheme ? '关闭深色主题' : '开启深色主题';

  return (
    <section className="settings-screen">
      <p className="settings-lead">目录、缓存、更新和安装选项会集中放在这里。</p>
      <Card title="剪映路径设置" text="同步到剪映官方目录" pill={pills.paths} button="设置" onOpen={() => open('presetDir')} />
      <Card title="启动 AI 剪辑" text="允许 Agent 调用墨岚 Kanvo " pill={pills.aiEditing} button="设置" onOpen={() => open('aiEditing')} />
      <Guides />
      <button type="button" className="settings-more" aria-expanded={moreOpen} onClick={() => setMoreOpen(!moreOpen)}>
        <span className="settings-card-text">
          <strong>更多工具</strong>
          <span>导入、缓存、测试等低频维护功能</span>
        </span>
        <span className="settings-more-state">{moreOpen ? '收起' : '展开'}</span>
      </button>
      {moreOpen && (
        <div className="settings-tools">
          <div className="settings-card">
            <div className="settings-card-text">
              <strong>深色主题</strong>
              <span>切换为更接近剪映的深色界面</span>
            </div>
            <StatePill pill={pills.theme} />
            <button type="button" role="switch" aria-checked={frame.darkTheme} aria-label={themeLabel} title={themeLabel}
              className={`settings-switch${frame.darkTheme ? ' on' : ''}`} onClick={() => frame.setDarkTheme(!frame.darkTheme)}>
              <span />
            </button>
          </div>
          <Card title="缓存与临时文件" text={tools.appDataDir || '管理下载包、临时任务和测试文件'} pill={pills.cache} button="设置"
            onOpen={() => settingsTools.openCache()} />
          <Card title="重置本地数据" text="清空已下载模板、运行环境和本地索引" pill={pills.reset} button="打开"
            className="danger" onOpen={() => settingsTools.openReset()} />
          <Card title="导入剪映预设" text="把第三方预设导入到剪映" pill={pills.importPresets} button="打开" onOpen={() => open('importPresets')} />
          <Card title="模板测试工具" text="上传前生成剪映测试草稿" pill={pills.templateTest} button="打开"
            onOpen={() => settingsTools.openTemplateTest()} />
        </div>
      )}
      <SettingsDialogHost />
    </section>
  );
}
