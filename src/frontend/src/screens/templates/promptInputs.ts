// What every template prompt reads besides the template: the agent context file the frame holds
// and the material-library line of the material layer.
import { useFrame } from '../../app/frameContext';
import { sucaiLibraryLine } from '../../sucai/context';
import { selectionOf } from '../../sucai/layer';
import { useSucaiState } from '../../sucai/useSucai';
import type { PromptInputs } from './templateLibrary';

export function usePromptInputs(): PromptInputs {
  const frame = useFrame();
  const sucai = useSucaiState(frame.sucai);
  return { contextFile: frame.agentContextFile, libraryLine: sucaiLibraryLine(selectionOf(sucai)) };
}
