// The reinstall confirmation and the font-theme picker of the recommended install. They live on
// the frame so the settings card, the sub-page and the home screen all open the same dialogs.
import { useState } from 'react';
import { ConfirmDialog, Modal } from '../../ui/Modal';
import { FONT_THEMES, type FontTheme } from './aiPresetTexts';
import { recommendedInstall, useRecommendedInstall } from './instance';
import './aiPresets.css';

function ThemeCard({ theme, active, disabled }: { theme: FontTheme; active: boolean; disabled: boolean }) {
  const [pictureFailed, setPictureFailed] = useState(false);
  return (
    <button type="button" className={`ai-theme-card${active ? ' active' : ''}`} aria-pressed={active} disabled={disabled}
      onClick={() => recommendedInstall.pickTheme(theme.id)}>
      {!pictureFailed && <img src={theme.picture} alt="" draggable={false} onError={() => setPictureFailed(true)} />}
      <span className="ai-theme-name">{theme.name}</span>
    </button>
  );
}

function ThemePicker() {
  const { installing, message, pickedThemeId } = useRecommendedInstall();
  return (
    <Modal title="重点字幕预设" closeLabel="关闭" busy={installing} className="ai-theme-picker" onClose={recommendedInstall.closePicker}
      footer={
        <>
          <button type="button" className="button" disabled={installing} onClick={recommendedInstall.closePicker}>取消</button>
          <button type="button" className="button primary" disabled={installing || !pickedThemeId}
            onClick={() => void recommendedInstall.startPicked()}>
            {installing ? '安装中' : '开始安装'}
          </button>
        </>
      }>
      <p className="ai-muted">选择一种字体主题后，只安装这一套推荐预设。</p>
      <div className="ai-theme-grid">
        {FONT_THEMES.map((theme) => <ThemeCard key={theme.id} theme={theme} active={theme.id === pickedThemeId} disabled={installing} />)}
      </div>
      {message && (
        <p className="ai-theme-status" role="status">
          {installing && <span className="ai-spinner" aria-hidden="true" />}
          <span>{message}</span>
        </p>
      )}
    </Modal>
  );
}

export function RecommendedDialogs() {
  const { confirmOpen, pickerOpen } = useRecommendedInstall();
  return (
    <>
      {confirmOpen && (
        <ConfirmDialog title="确认重新安装推荐预设？"
          paragraphs={['推荐预设已经下载过，重新安装会再次请求并下载预设包。', '如果当前可以正常使用，建议保留现有安装，避免重复下载。']}
          confirmLabel="继续操作" onConfirm={recommendedInstall.confirmReinstall} onCancel={recommendedInstall.cancelReinstall} />
      )}
      {pickerOpen && <ThemePicker />}
    </>
  );
}
