// The AI runtime as other screens use it: the settings dialog's controls and the status refresh.
export { AiRuntimeControls } from './AiRuntimeControls';
export { refreshRuntimeStatus, aiRuntime, environment } from './instance';
