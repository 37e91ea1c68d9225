// What every template prompt reads besides the template: the agent context file the frame holds
// and the material-library line of the material layer.
import { useFrame } from '../../app/frameContext';
import type { PromptInputs } from './templateLibrary';

export function usePromptInputs(): PromptInputs {
  const frame = useFrame();
  return { contextFile: frame.agentContextFile, libraryLine: '' };
}
