// The body of each screen, added here by the screen's own code as it lands. A screen without a
// body shows its title bar over an empty page. The material notice slot of the dock is filled the
// same way by the material library.
import type { ComponentType } from 'react';
import type { ScreenId } from './screens';
import { HotTemplatesScreen, VideoTemplatesScreen } from '../screens/templates/TemplateScreen';
import { TemplateHost } from '../screens/templates/TemplateHost';
import { SucaiNotice } from '../sucai/SucaiNotice';

export const SCREEN_BODIES: Partial<Record<ScreenId, ComponentType>> = {
  videoTemplates: VideoTemplatesScreen,
  hotTemplates: HotTemplatesScreen,
};

// Pieces a screen keeps on the page whatever screen shows (overlays, dialogs another screen opens).
export const FRAME_HOSTS: ComponentType[] = [TemplateHost];

export const DOCK_SLOTS: { materialNotice?: ComponentType } = { materialNotice: SucaiNotice };
