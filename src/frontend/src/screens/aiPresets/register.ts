// Plugs the highlight-subtitle presets into the AI-editing settings tab, the screens and the frame.
import { AI_RESOURCE_CARDS } from '../../aiServices/VideoSettingsTab';
import { FRAME_HOSTS, SCREEN_BODIES } from '../../app/screenRegistry';
import { AiPresetsCard } from './AiPresetsCard';
import { AiPresetsScreen } from './AiPresetsScreen';
import { RecommendedDialogs } from './RecommendedDialogs';

AI_RESOURCE_CARDS.unshift(AiPresetsCard);
SCREEN_BODIES.aiPresets = AiPresetsScreen;
FRAME_HOSTS.push(RecommendedDialogs);
