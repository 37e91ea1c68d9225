// The layout, cover, music and packaging cards of the settings tab's "AI 剪辑资源" section, and
// the two resource dialogs they open. Their state lasts as long as the tab is shown.
import { useEffect, useState } from 'react';
import { invoke, messageOf } from '../bridge';
import { useFrame } from '../app/frameContext';
import { useStore } from '../screens/useStore';
import { SettingsCard } from '../aiServices/VideoSettingsTab';
import { layoutStateLabel } from './layoutPackage';
import { layoutPackage, refreshLayoutPackage } from './instance';
import { bgmPill, coverPill, packagingPill, readCoverLibrary, type BgmLibrary, type CoverLibrary, type PackagingLibrary } from './libraries';
import { MusicDialog, PackagingDialog } from './ResourceDialogs';
import { rememberSettingsScroll } from './shared';
import './editorResources.css';

export function EditorResourceCards() {
  const frame = useFrame();
  const { status, descriptor } = useStore(layoutPackage);
  const [cover, setCover] = useState<CoverLibrary | null>(null);
  const [music, setMusic] = useState<BgmLibrary | null>(null);
  const [packaging, setPackaging] = useState<PackagingLibrary | null>(null);
  const [dialog, setDialog] = useState<'music' | 'packaging' | null>(null);

  // Read once as the tab opens; a failure leaves the pill at "管理".
  useEffect(() => {
    let alive = true;
    invoke('get_cover_template_library')
      .then((answer) => alive && setCover(readCoverLibrary(answer)))
      .catch((reason) => console.warn('读取封面模板库失败：', messageOf(reason)));
    void refreshLayoutPackage();
    return () => {
      alive = false;
    };
  }, []);

  const coverState = coverPill(cover);
  const musicState = bgmPill(music);
  const packagingState = packagingPill(packaging);
  return (
    <>
      <SettingsCard icon="layout" title="画面版式模板" text="用于素材匹配后的画面排版与字幕位置建议。"
        pill={layoutStateLabel(status, descriptor)} ok={status?.installed === true} onOpen={() => frame.navigate('layoutResources')} />
      <SettingsCard icon="cover" title="封面模板" text="可选通用封面模板，优先使用视频模板自带封面。" pill={coverState.label} ok={coverState.ok}
        onOpen={() => {
          rememberSettingsScroll();
          frame.navigate('coverTemplates');
        }} />
      <SettingsCard icon="music" title="BGM 背景音乐" text="管理剪映音乐资源与用户本地音乐。" pill={musicState.label} ok={musicState.ok}
        onOpen={() => setDialog('music')} />
      <SettingsCard icon="packaging" title="音效花字包装" text="管理音效、贴纸、花字、特效和转场。" pill={packagingState.label}
        ok={packagingState.ok} onOpen={() => setDialog('packaging')} />
      {dialog === 'music' && <MusicDialog library={music} setLibrary={setMusic} onClose={() => setDialog(null)} />}
      {dialog === 'packaging' && <PackagingDialog library={packaging} setLibrary={setPackaging} onClose={() => setDialog(null)} />}
    </>
  );
}
