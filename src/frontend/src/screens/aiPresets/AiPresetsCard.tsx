// The "重点字幕预设" card of the AI-editing resources: the install's status or its default text and
// the number of presets in the index. It opens the sub-page.
import { useFrame } from '../../app/frameContext';
import { SettingsCard } from '../../aiServices/VideoSettingsTab';
import { useSharedCards } from '../templates/templateStore';
import { useAiPresetState } from '../presets/instance';
import { CARD_DEFAULT_TEXT } from './aiPresetTexts';
import { useRecommendedInstall } from './instance';

export function AiPresetsCard() {
  const frame = useFrame();
  const { index } = useAiPresetState();
  const { message, installing } = useRecommendedInstall();
  const { busyText } = useSharedCards();
  const count = index.presets.length;
  return (
    <SettingsCard icon="subtitle" title="重点字幕预设" text={message || CARD_DEFAULT_TEXT} pill={`已下载 ${count} 个`} ok={count > 0}
      disabled={installing || busyText !== ''} onOpen={() => frame.navigate('aiPresets')} />
  );
}
