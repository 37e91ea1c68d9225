// The page's one template library, wired to the service client and the copy rule, and the hooks
// components read it with. Slots let later screens plug in the AI-editing settings tab and the
// draft-template editor without this folder knowing them.
import { useSyncExternalStore, type ComponentType } from 'react';
import { serviceApi } from '../../service/client';
import { copyWithNotice } from '../../shared/copyWithNotice';
import { sharedCards, type SharedCardState } from '../../state/installGate';
import { createTemplateLibrary, type DialogState, type KindState } from './templateLibrary';
import type { TemplateKind } from './templateRecord';

export const templateLibrary = createTemplateLibrary({
  service: serviceApi,
  now: () => Date.now(),
  copy: (text, notice, feedback) => copyWithNotice(text, notice, feedback.setNotice),
});

export function useTemplateState(kind: TemplateKind): KindState {
  return useSyncExternalStore(templateLibrary.subscribe, () => templateLibrary.state(kind));
}

export function useTemplateDialogs(): DialogState {
  return useSyncExternalStore(templateLibrary.subscribe, templateLibrary.dialogs);
}

export function useSharedCards(): SharedCardState {
  return useSyncExternalStore(sharedCards.subscribe, sharedCards.get);
}

export interface DraftTemplateEditorProps {
  slug: string;
  name: string;
  onBack(): void;
}

export const TEMPLATE_SLOTS: {
  videoSettings?: ComponentType;
  draftTemplateEditor?: ComponentType<DraftTemplateEditorProps>;
} = {};
