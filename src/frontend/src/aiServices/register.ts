// Plugs the AI-editing settings tab into the template screens.
import { TEMPLATE_SLOTS } from '../screens/templates/templateStore';
import { VideoSettingsTab } from './VideoSettingsTab';

TEMPLATE_SLOTS.videoSettings = VideoSettingsTab;
