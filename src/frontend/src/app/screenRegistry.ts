// The body of each screen, added here by the screen's own code as it lands. A screen without a
// body shows its title bar over an empty page. The material notice slot of the dock is filled the
// same way by the material library; dialogs that may appear over any screen go in FRAME_HOSTS.
import type { ComponentType } from 'react';
import type { ScreenId } from './screens';
import { HotTemplatesScreen, VideoTemplatesScreen } from '../screens/templates/TemplateScreen';
import { TemplateHost } from '../screens/templates/TemplateHost';
import { TEMPLATE_SLOTS } from '../screens/templates/templateStore';
import { DraftTemplateEditorView } from '../draftTemplate/DraftTemplateEditorView';
import { SucaiNotice } from '../sucai/SucaiNotice';
import { AboutScreen } from '../screens/about/AboutScreen';
import { UpdatePrompt } from '../screens/about/UpdatePrompt';
import { AccountScreen } from '../screens/account/AccountScreen';
import { ShareScreen } from '../screens/share/ShareScreen';
import { SucaiScreen } from '../screens/sucai/SucaiScreen';
import { DiscoverScreen, LocalScreen } from '../screens/presets/PresetScreen';
import { PresetActionsHost } from '../screens/presets/PresetActionsHost';
import { CoverTemplatesPage } from '../editorResources/CoverTemplatesPage';
import { LayoutResourcesPage } from '../editorResources/LayoutResourcesPage';
import { HomeScreen } from '../screens/home/HomeScreen';
import { SettingsScreen } from '../screens/settings/SettingsScreen';

export const SCREEN_BODIES: Partial<Record<ScreenId, ComponentType>> = {
  home: HomeScreen,
  account: AccountScreen,
  share: ShareScreen,
  sucai: SucaiScreen,
  about: AboutScreen,
  videoTemplates: VideoTemplatesScreen,
  hotTemplates: HotTemplatesScreen,
  discover: DiscoverScreen,
  local: LocalScreen,
  layoutResources: LayoutResourcesPage,
  coverTemplates: CoverTemplatesPage,
  settings: SettingsScreen,
};

// Pieces kept on the page whatever screen shows: overlays and dialogs that open over any screen
// (the template install gate and its dialogs, the update prompt, the preset menu and prompt).
export const FRAME_HOSTS: ComponentType[] = [TemplateHost, UpdatePrompt, PresetActionsHost];

export const DOCK_SLOTS: { materialNotice?: ComponentType } = { materialNotice: SucaiNotice };

// The AI-editing screen shows the draft-template editor in place of its list.
TEMPLATE_SLOTS.draftTemplateEditor = DraftTemplateEditorView;
