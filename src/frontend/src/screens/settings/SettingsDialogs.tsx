// The settings dialogs: the folders, AI editing, cache cleanup, local-data reset, preset import and
// template packing and testing. Which one is open is the root's; while the import or the test
// dialog is open the window's own file drops reach it as well.
import { useEffect, useState, type DragEvent, type ReactNode } from 'react';
import { useFrame } from '../../app/frameContext';
import { HelpButton } from '../../app/HelpPopover';
import { AiRuntimeControls, refreshRuntimeStatus } from '../../runtime';
import { ConfirmDialog, Modal } from '../../ui/Modal';
import { useDropEvents } from '../../ui/useDropEvents';
import { PresetImportResults } from '../presets/PresetActionsHost';
import { presetActions } from '../presets/instance';
import { pageDropPaths } from './droppedPaths';
import { settingsTools, useSettingsTools } from './instance';
import {
  anyTicked,
  CLEANUP_GROUPS,
  CLEANUP_OPTIONS,
  DRAFT_DIR_HELP,
  packResultView,
  PRESET_DIR_HELP,
  RESET_GROUPS,
  RESET_OPTIONS,
  testResultView,
} from './settingsRules';
import type { SettingsDialog, SettingsToolsState } from './settingsTools';

const DIALOG_HEADS: Record<SettingsDialog, [string, string]> = {
  presetDir: ['剪映路径设置', '同步到剪映官方目录'],
  aiEditing: ['启动 AI 剪辑', '允许 Agent 调用墨岚 Kanvo '],
  cache: ['缓存与临时文件', '管理下载包、临时任务和测试文件'],
  resetData: ['重置本地数据', '清空已下载模板、运行环境和本地索引'],
  importPresets: ['导入剪映预设', '把第三方预设导入到剪映'],
  templateTest: ['模板测试工具', '生成剪映测试草稿，打开剪映查看效果'],
};

const isDialog = (value: string | null): value is SettingsDialog => value !== null && Object.hasOwn(DIALOG_HEADS, value);

function pathsOf(event: DragEvent): string[] {
  const transfer = event.dataTransfer;
  return pageDropPaths({
    filePaths: Array.from(transfer.files, (file) => (file as File & { path?: unknown }).path),
    uriList: transfer.getData('text/uri-list'),
    plainText: transfer.getData('text/plain'),
  });
}

// A drop zone for drops inside the page; `windowActive` is the window's own drag-over flag.
function DropZone(props: { title: string; text: string; extra?: string; windowActive: boolean; onPaths(paths: string[]): void }) {
  const [over, setOver] = useState(false);
  const enter = (event: DragEvent) => {
    event.preventDefault();
    setOver(true);
  };
  return (
    <div className={`settings-drop${over || props.windowActive ? ' active' : ''}`} onDragEnter={enter} onDragOver={enter}
      onDragLeave={() => setOver(false)}
      onDrop={(event) => {
        event.preventDefault();
        setOver(false);
        props.onPaths(pathsOf(event));
      }}>
      <strong>{props.title}</strong>
      <span>{props.text}</span>
      {props.extra && <span>{props.extra}</span>}
    </div>
  );
}

function FolderSection(props: {
  title: string; help: typeof DRAFT_DIR_HELP; placeholder: string; value: string; disabled?: boolean;
  onChange(text: string): void; onSave(): void; onOpen(): void;
}) {
  return (
    <section className="settings-section">
      <div className="settings-section-head">
        <strong>{props.title}</strong>
        <HelpButton content={props.help} />
        <button type="button" className="button settings-open" onClick={props.onOpen}>打开目录</button>
      </div>
      <div className="settings-field-row">
        <input className="settings-input" aria-label={props.title} placeholder={props.placeholder} value={props.value}
          onChange={(event) => props.onChange(event.target.value)} />
        <button type="button" className="button primary" disabled={props.disabled} onClick={props.onSave}>保存</button>
      </div>
    </section>
  );
}

function PresetDirDialog({ tools }: { tools: SettingsToolsState }) {
  const frame = useFrame();
  return (
    <>
      <FolderSection title="草稿保存位置" help={DRAFT_DIR_HELP} placeholder="粘贴剪映草稿目录完整路径" value={frame.draftOutputText}
        onChange={frame.setDraftOutputText} onSave={() => void settingsTools.saveDraftDir()} onOpen={() => void settingsTools.openDraftDir()} />
      <FolderSection title="预设保存位置" help={PRESET_DIR_HELP} placeholder="粘贴剪映预设目录完整路径" value={frame.presetDirText}
        disabled={tools.rescanning} onChange={frame.setPresetDirText} onSave={() => void settingsTools.savePresetDir()}
        onOpen={() => void settingsTools.openPresetDir()} />
    </>
  );
}

function AiEditingDialog() {
  const frame = useFrame();
  const enabled = frame.aiEditingEnabled;
  // Opening the dialog asks for both statuses afresh.
  useEffect(() => {
    void refreshRuntimeStatus();
    void frame.sucai.refreshSucaiStatus();
  }, []);
  const flip = () => {
    frame.setAiEditingEnabled(!enabled);
    frame.setNotice(!enabled ? '已开启 AI 剪辑，请填写剪映草稿目录。' : '已关闭 AI 剪辑。');
  };
  return (
    <>
      <div className="settings-row">
        <div className="settings-card-text">
          <strong>开启 AI 剪辑</strong>
          <span>{enabled ? '当前已开启' : '当前未开启'}</span>
        </div>
        <button type="button" role="switch" aria-checked={enabled} aria-label="开启 AI 剪辑"
          className={`settings-switch${enabled ? ' on' : ''}`} onClick={flip}>
          <span />
        </button>
      </div>
      {/* The runtime rows, the video component's row, the install line and buttons, in that order. */}
      <AiRuntimeControls />
    </>
  );
}

function OptionGroups<K extends string>(props: {
  groups: readonly string[]; options: readonly { key: K; label: string; group: string }[];
  values: Record<K, boolean>; onToggle(key: K): void;
}) {
  return (
    <>
      {props.groups.map((group) => (
        <fieldset key={group} className="settings-options">
          <legend>{group}</legend>
          {props.options.filter((option) => option.group === group).map((option) => (
            <label key={option.key} className="settings-option">
              <input type="checkbox" checked={props.values[option.key]} onChange={() => props.onToggle(option.key)} />
              <span>{option.label}</span>
            </label>
          ))}
        </fieldset>
      ))}
    </>
  );
}

function CacheDialog({ tools }: { tools: SettingsToolsState }) {
  const ticked = anyTicked(tools.cleanupOptions);
  return (
    <>
      <section className="settings-section">
        <div className="settings-section-head">
          <div className="settings-card-text">
            <strong>应用数据目录</strong>
            <span className="settings-path" title={tools.appDataDir}>{tools.appDataDir || '保存模板、缓存、索引和运行环境数据'}</span>
          </div>
          <button type="button" className="button settings-open" onClick={() => void settingsTools.openAppDataDir()}>打开目录</button>
        </div>
      </section>
      <OptionGroups groups={CLEANUP_GROUPS} options={CLEANUP_OPTIONS} values={tools.cleanupOptions}
        onToggle={(key) => settingsTools.toggleCleanup(key)} />
      <div className="settings-actions">
        <button type="button" className="button danger" disabled={tools.clearing || !ticked} onClick={() => settingsTools.requestClear()}>
          {tools.clearing ? '清理中' : '准备清理'}
        </button>
      </div>
    </>
  );
}

function ResetDialog({ tools }: { tools: SettingsToolsState }) {
  return (
    <>
      <OptionGroups groups={RESET_GROUPS} options={RESET_OPTIONS} values={tools.resetOptions}
        onToggle={(key) => settingsTools.toggleReset(key)} />
      <p className="settings-warning">本地模板和运行环境删除后需要重新下载或重新生成。</p>
      <div className="settings-actions">
        <button type="button" className="button danger" disabled={tools.resetting || !anyTicked(tools.resetOptions)}
          onClick={() => settingsTools.requestReset()}>
          {tools.resetting ? '重置中' : '准备重置'}
        </button>
      </div>
    </>
  );
}

function ImportDialog({ dragOver }: { dragOver: boolean }) {
  return (
    <>
      <DropZone title="拖入 zip 或文件夹" text="支持直接拖入一个预设目录或多个预设目录。" extra="导入完成后刷新预设，才能在个人预设中看到。"
        windowActive={dragOver} onPaths={(paths) => void presetActions.importPresetPaths(paths)} />
      <PresetImportResults />
    </>
  );
}

function PackResult({ answer }: { answer: unknown }) {
  const view = packResultView(answer);
  return (
    <div className={`settings-result ${view.ok ? 'ok' : 'error'}`}>
      <div className="settings-result-body">
        <strong>{view.title}</strong>
        <span className="settings-path">{view.line}</span>
        {view.missingText ? (
          <div className="settings-missing">
            <span>{view.missingText}</span>
            {view.missing.map((item, index) => <code key={`${index}:${item}`}>{item}</code>)}
            {view.hiddenText && <span>{view.hiddenText}</span>}
          </div>
        ) : (
          <span>{view.copiedText}</span>
        )}
      </div>
      <span className="settings-result-state">{view.state}</span>
    </div>
  );
}

function TestResult({ answer, tools }: { answer: unknown; tools: SettingsToolsState }) {
  const view = testResultView(answer, tools.testResultType);
  const open = (path: string, report = false) => () => void settingsTools.openResultFolder(path, report);
  return (
    <div className="settings-test-result">
      <div className={`settings-result ${view.ok ? 'ok' : 'error'}`}>
        <div className="settings-result-body">
          <strong>{view.title}</strong>
          <span>{view.message}</span>
        </div>
        <span className="settings-result-state">{view.slug}</span>
      </div>
      <dl className="settings-result-grid">
        {view.cells.map((cell) => (
          <div key={cell.label}>
            <dt>{cell.label}</dt>
            <dd>{cell.value}</dd>
          </div>
        ))}
      </dl>
      <div className="settings-actions">
        <button type="button" className="button" disabled={!view.draftDir} onClick={open(view.draftDir)}>打开草稿目录</button>
        <button type="button" className="button" disabled={!view.templateDir} onClick={open(view.templateDir)}>打开模板目录</button>
        <button type="button" className="button" disabled={!view.reportFile} onClick={open(view.reportFile, true)}>打开报告目录</button>
      </div>
    </div>
  );
}

function TemplateTestDialog({ tools, dragOver }: { tools: SettingsToolsState; dragOver: boolean }) {
  const frame = useFrame();
  const deliver = (paths: string[]) => settingsTools.deliverTemplateDrop(paths);
  const hot = tools.testType === 'hot_template';
  const field = (name: 'templatePath' | 'materialDir' | 'mp4File' | 'srtFile', placeholder: string, label: string) => (
    <input className="settings-input" aria-label={label} placeholder={placeholder} value={tools[name]}
      onChange={(event) => settingsTools.setTestField(name, event.target.value)} />
  );
  return (
    <div className="settings-panels">
      <section className="settings-panel">
        <header className="settings-panel-head">
          <strong>模板文件夹打包</strong>
          <span>拖入预设文件夹，会在原目录旁边生成同名 zip。</span>
        </header>
        <DropZone title="拖入模板文件夹" text="会自动解析 draft_content.json 中引用的 Resources 并一起打包。" windowActive={dragOver} onPaths={deliver} />
        <div className="settings-field-row">
          <input className="settings-input" aria-label="模板文件夹目录" placeholder="模板文件夹目录，例如 D:\\soft\\presets\\Combination\\Presets\\new_test1"
            value={tools.packFolder} onChange={(event) => settingsTools.setPackFolder(event.target.value)} />
          <button type="button" className="button primary" disabled={tools.packing} onClick={() => void settingsTools.pack()}>
            {tools.packing ? '正在打包...' : '生成 zip'}
          </button>
        </div>
        {tools.packResult !== null && <PackResult answer={tools.packResult} />}
      </section>
      <section className="settings-panel">
        <div className="settings-type-switch" role="group" aria-label="模板类型">
          {([['hot_template', '爆款模板'], ['video_template', '视频模板']] as const).map(([type, label]) => (
            <button key={type} type="button" className={tools.testType === type ? 'active' : ''} aria-pressed={tools.testType === type}
              onClick={() => settingsTools.setTestType(type)}>{label}</button>
          ))}
        </div>
        <DropZone title="拖入模板 zip 或模板文件夹" text="zip 会自动解压；已下载模板文件夹会直接调用 Python core 生成剪映测试草稿。"
          windowActive={dragOver} onPaths={deliver} />
        {field('templatePath', '模板 zip 或模板文件夹完整路径', '模板路径')}
        {hot
          ? field('materialDir', '素材文件夹目录；爆款模板测试需提供替换素材', '素材文件夹')
          : (
            <>
              {field('mp4File', '测试视频 MP4 完整路径，例如 /home/me/Videos/test.mp4', '测试视频 MP4')}
              {field('srtFile', '测试字幕 SRT 完整路径，例如 /home/me/Videos/test.srt', '测试字幕 SRT')}
            </>
          )}
        <div className="settings-row settings-draft-row">
          <strong>草稿目录</strong>
          <span className="settings-path" title={frame.draftOutputText}>{frame.draftOutputText || '未设置，请先到剪映路径设置中填写'}</span>
        </div>
        <div className="settings-actions">
          <button type="button" className="button primary" disabled={tools.testing} onClick={() => void settingsTools.runTest()}>
            {tools.testing ? '正在生成...' : '生成测试草稿'}
          </button>
        </div>
        {tools.testResult !== null && <TestResult answer={tools.testResult} tools={tools} />}
      </section>
    </div>
  );
}

export function SettingsDialogHost() {
  const frame = useFrame();
  const tools = useSettingsTools();
  const dialog = isDialog(frame.settingsDialog) ? frame.settingsDialog : null;
  const dropping = dialog === 'importPresets' || dialog === 'templateTest';
  const windowDragOver = useDropEvents(dropping, (paths) => {
    if (dialog === 'importPresets') void presetActions.importPresetPaths(paths);
    else settingsTools.deliverTemplateDrop(paths);
  });
  if (!dialog) return null;
  const [title, lead] = DIALOG_HEADS[dialog];
  let body: ReactNode;
  if (dialog === 'presetDir') body = <PresetDirDialog tools={tools} />;
  else if (dialog === 'aiEditing') body = <AiEditingDialog />;
  else if (dialog === 'cache') body = <CacheDialog tools={tools} />;
  else if (dialog === 'resetData') body = <ResetDialog tools={tools} />;
  else if (dialog === 'importPresets') body = <ImportDialog dragOver={windowDragOver} />;
  else body = <TemplateTestDialog tools={tools} dragOver={windowDragOver} />;
  return (
    <>
      <Modal title={title} closeLabel="关闭设置" className={`settings-dialog settings-dialog-${dialog}`} onClose={() => frame.setSettingsDialog(null)}>
        <p className="settings-dialog-lead">{lead}</p>
        {body}
      </Modal>
      {dialog === 'cache' && tools.clearConfirmOpen && (
        <ConfirmDialog title="清理缓存与临时文件？"
          paragraphs={['将按你在“缓存与临时文件”中勾选的项目进行清理，不会删除模板、素材库、运行环境本体和剪映草稿。']}
          confirmLabel="确认清理" busyLabel="清理中" danger busy={tools.clearing} confirmDisabled={!anyTicked(tools.cleanupOptions)}
          onConfirm={() => void settingsTools.confirmClear()} onCancel={() => settingsTools.cancelClear()} />
      )}
      {dialog === 'resetData' && tools.resetConfirmOpen && (
        <ConfirmDialog title="确认重置本地数据？"
          paragraphs={['这会删除你勾选的本地数据。已下载模板、运行环境或本地模板删除后，需要重新下载、重新安装或重新生成。']}
          confirmLabel="确认重置" busyLabel="重置中" danger busy={tools.resetting}
          onConfirm={() => void settingsTools.confirmReset()} onCancel={() => settingsTools.cancelReset()} />
      )}
    </>
  );
}
