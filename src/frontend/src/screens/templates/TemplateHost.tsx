// What the template screens keep on the page whichever screen shows: the install gate's overlay,
// the dialog after a copied prompt, the saved-as-template dialog, and the inputs of the agent
// context file save.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { useFrame } from '../../app/frameContext';
import { aiServices } from '../../aiServices/instance';
import { serializeList } from '../../aiServices/aiServiceList';
import { agentContextSaver } from '../../state/agentContextFile';
import { agentVideoEditingSettings } from '../../state/videoEditingSettings';
import { Modal } from '../../ui/Modal';
import { sameJson } from '../../shared/sameJson';
import { sucaiContext } from '../../sucai/context';
import { selectionOf } from '../../sucai/layer';
import { useSucaiState } from '../../sucai/useSucai';
import type { Json } from '../../bridge';
import { templateLibrary, useSharedCards, useTemplateDialogs } from './templateStore';

// A count that moves only when the value's content changes: a material refresh hands over a new
// snapshot object each time. A changed snapshot (a material edited, re-analysed or deleted moves
// to its head, and its library's counts change) differs early, so the walk stays short; only a
// refresh that brings the same content walks all of it.
function useContentVersion(value: unknown): number {
  const seen = useRef<{ value: unknown; version: number }>({ value: null, version: 0 });
  const next = value ?? null;
  if (seen.current.value !== next) {
    seen.current = { value: next, version: seen.current.version + (sameJson(next, seen.current.value) ? 0 : 1) };
  }
  return seen.current.version;
}

function AgentContextInputs() {
  const frame = useFrame();
  const sucai = useSucaiState(frame.sucai);
  const snapshotVersion = useContentVersion(sucai.sucaiDbStatus);
  const ffmpegVersion = useContentVersion(sucai.ffmpegRuntimeStatus);
  // The normalised service list; a save or deletion renders this again.
  const { list: serviceList } = useSyncExternalStore(aiServices.subscribe, aiServices.state);
  useEffect(() => {
    agentContextSaver.setValues({
      scannedPresetDir: '',
      presetDirText: frame.presetDirText,
      draftOutputText: frame.draftOutputText,
      videoEditingSettings: agentVideoEditingSettings(frame.videoEditingSettings) as unknown as Json,
      thirdPartyApis: JSON.parse(serializeList(serviceList)) as Json,
      sucaiContext: sucaiContext(selectionOf(sucai)) as unknown as Json,
      materialTriggers: [
        snapshotVersion,
        ffmpegVersion,
        sucai.selectedSucaiLibraryId,
        sucai.defaultSucaiLibraryId,
        sucai.selectedSucaiCollectionId,
        sucai.sucaiMatchingPolicy as unknown as Json,
      ],
    });
  });
  return null;
}

function InstallGateOverlay() {
  const { busyText } = useSharedCards();
  if (!busyText) return null;
  return (
    <div className="install-gate" role="status" aria-live="polite">
      <div className="install-gate-box">
        <span className="install-gate-spinner" aria-hidden="true" />
        <span className="install-gate-text">{busyText}</span>
      </div>
    </div>
  );
}

function TemplateDialogs() {
  const frame = useFrame();
  const { followUp, saved } = useTemplateDialogs();
  return (
    <>
      {followUp && (
        <Modal title={followUp.title} closeLabel="关闭提示" className="copy-follow-up" onClose={templateLibrary.closeFollowUp}
          footer={<button type="button" className="button primary" onClick={templateLibrary.closeFollowUp}>OK 知道了</button>}>
          <p>{followUp.message}</p>
          <div className="follow-up-next">
            <strong>下一步，发送给 Agent</strong>
            <p>{followUp.detail}</p>
          </div>
        </Modal>
      )}
      {saved && (
        <Modal title={saved.title} closeLabel="关闭提示" onClose={templateLibrary.closeSaved}
          footer={
            <>
              <button type="button" className="button" onClick={templateLibrary.closeSaved}>留在当前页</button>
              <button type="button" className="button primary" onClick={() => {
                const kind = saved.kind;
                templateLibrary.closeSaved();
                templateLibrary.setSource(kind, 'local');
                frame.navigate(kind === 'hot' ? 'hotTemplates' : 'videoTemplates');
              }}>
                前往查看
              </button>
            </>
          }>
          <p>{saved.message}</p>
        </Modal>
      )}
    </>
  );
}

export function TemplateHost() {
  return (
    <>
      <AgentContextInputs />
      <InstallGateOverlay />
      <TemplateDialogs />
    </>
  );
}
