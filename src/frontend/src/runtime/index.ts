// The AI runtime's controls and status refresh, as the settings dialogs use them. Until the runtime
// screen lands the controls draw nothing and the refresh has nothing to ask.
export function AiRuntimeControls(): null {
  return null;
}

export async function refreshRuntimeStatus(): Promise<void> {}
