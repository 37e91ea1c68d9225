// The about screen ("更新"): the product, the update check's answer and its download, and the
// community and ad cards of the application config.
import { useFrame } from '../../app/frameContext';
import { APP_VERSION } from '../../service/addresses';
import { CheckCircleIcon } from '../../ui/icons';
import { useStore } from '../useStore';
import { updateStore } from './instance';
import { updateAvailable } from './update';
import './about.css';

export function AboutScreen() {
  const frame = useFrame();
  const state = useStore(updateStore);
  const config = frame.appConfig;
  const info = state.info;
  const available = updateAvailable(info, APP_VERSION);
  const downloadLabel = state.downloading ? '下载中' : available && info.mandatory ? '立即更新' : '下载更新';
  return (
    <section className="about-screen">
      <div className={`about-card product-card${available ? ' available' : ''}`}>
        <h2>墨岚 Kanvo</h2>
        <p>剪映预设模板下载，以及 AI 剪辑 ~~</p>
        <button type="button" className="about-link" onClick={() => void frame.openUrl(config.websiteUrl)}>{config.websiteUrl}</button>
        <span className="about-version">{`v${APP_VERSION}`}</span>
      </div>
      <div className="about-card update-card">
        <div className="update-text">
          <h3>{available ? `发现新版本 v${info.latestVersion}` : '软件更新'}</h3>
          <p>{available ? `当前版本 v${APP_VERSION}` : `当前版本 v${APP_VERSION}，已是最新版本`}</p>
          {available && info.notes.map((note, index) => <p key={index} className="update-note">{note}</p>)}
          {state.status && <p className="update-status" aria-live="polite">{state.status}</p>}
        </div>
        {available ? (
          <button type="button" className="button primary" disabled={state.downloading}
            onClick={() => void updateStore.download(frame.setError)}>{downloadLabel}</button>
        ) : (
          <span className="update-ok"><CheckCircleIcon /></span>
        )}
      </div>
      <div className="about-cards">
        <div className="about-card community-card">
          <h3>{config.communityTitle}</h3>
          {config.communityQrUrl ? <img src={config.communityQrUrl} alt={config.communityTitle} /> : <span className="about-placeholder">QR</span>}
        </div>
        <div className="about-card ad-card">
          <h3>{config.adTitle}</h3>
          <button type="button" className="ad-button" title={config.adTitle} onClick={() => void frame.openUrl(config.adLinkUrl)}>
            {config.adImageUrl ? <img src={config.adImageUrl} alt={config.adTitle} /> : <span className="about-placeholder">广告位</span>}
          </button>
        </div>
      </div>
    </section>
  );
}
