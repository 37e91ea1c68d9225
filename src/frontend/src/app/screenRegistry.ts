// The body of each screen, added here by the screen's own code as it lands. A screen without a
// body shows its title bar over an empty page. The material notice slot of the dock is filled the
// same way by the material library.
import type { ComponentType } from 'react';
import type { ScreenId } from './screens';
import { SucaiNotice } from '../sucai/SucaiNotice';

export const SCREEN_BODIES: Partial<Record<ScreenId, ComponentType>> = {};

export const DOCK_SLOTS: { materialNotice?: ComponentType } = { materialNotice: SucaiNotice };
