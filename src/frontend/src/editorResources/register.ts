// Plugs the layout, cover, music and packaging cards into the settings tab's "AI 剪辑资源" section.
import { AI_RESOURCE_CARDS } from '../aiServices/VideoSettingsTab';
import { EditorResourceCards } from './ResourceCards';

AI_RESOURCE_CARDS.push(EditorResourceCards);
