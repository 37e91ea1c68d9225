// The SMS cooldown of a phone number as local storage keeps it across restarts: the deadline in
// ms since the epoch, trusted for at most one day ahead. Exports: CooldownStore, COOLDOWN_MAX_AHEAD_MS,
// readCooldown, writeCooldown, remainingSeconds.
import { cooldownValue } from '../../service/apiError';
import { storage } from '../../app/storage';

export interface CooldownStore {
  read(phone: string): number;
  write(phone: string, deadlineMs: number): string | null;
  remove(phone: string): void;
}

export const COOLDOWN_MAX_AHEAD_MS = 86_400_000;

export const browserCooldownStore: CooldownStore = storage.smsCooldown;

// A deadline in the past, or further ahead than a day (a clock set back, a hand-edited value), is
// dropped so the button can never stay locked.
export function readCooldown(store: CooldownStore, phone: string, nowMs: number): number {
  const deadline = store.read(phone);
  if (Number.isFinite(deadline) && deadline > nowMs && deadline <= nowMs + COOLDOWN_MAX_AHEAD_MS) return deadline;
  store.remove(phone);
  return 0;
}

// Stores a cooldown of `seconds` from now and gives its deadline; a refused write still gives the
// deadline, which then lives in memory only.
export function writeCooldown(store: CooldownStore, phone: string, seconds: number, nowMs: number): number {
  const deadline = nowMs + cooldownValue(seconds) * 1000;
  store.write(phone, deadline);
  return deadline;
}

export function remainingSeconds(deadlineMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil((deadlineMs - nowMs) / 1000));
}
