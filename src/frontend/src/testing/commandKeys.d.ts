// The backend's commands with their argument keys, written by the build (command-keys.json) and
// reached in the unit tests through an alias of the test configuration.
declare module 'virtual:kanvo-command-keys' {
  // A value's shape: "value", "any" (free-form), a record's fields, or [the elements' shape].
  export type KeyShape = 'value' | 'any' | { [field: string]: KeyShape } | [KeyShape];
  const keys: Record<string, Record<string, KeyShape>>;
  export default keys;
}
