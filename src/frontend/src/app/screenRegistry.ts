// The body of each screen, added here by the screen's own code as it lands. A screen without a
// body shows its title bar over an empty page. The material notice slot of the dock is filled the
// same way by the material library; dialogs that may appear over any screen go in FRAME_OVERLAYS.
import type { ComponentType } from 'react';
import type { ScreenId } from './screens';
import { SucaiNotice } from '../sucai/SucaiNotice';
import { AboutScreen } from '../screens/about/AboutScreen';
import { UpdatePrompt } from '../screens/about/UpdatePrompt';
import { AccountScreen } from '../screens/account/AccountScreen';
import { ShareScreen } from '../screens/share/ShareScreen';

export const SCREEN_BODIES: Partial<Record<ScreenId, ComponentType>> = {
  account: AccountScreen,
  share: ShareScreen,
  about: AboutScreen,
};

export const DOCK_SLOTS: { materialNotice?: ComponentType } = { materialNotice: SucaiNotice };

// Dialogs that can open over any screen (the update prompt), drawn after the frame.
export const FRAME_OVERLAYS: ComponentType[] = [UpdatePrompt];
