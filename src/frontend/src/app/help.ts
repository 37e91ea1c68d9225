// Help content the screens hand to the frame's popover.
export interface HelpContent {
  title: string;
  subtitle?: string;
  sections: { title: string; lines: string[] }[];
  link?: { label: string; url: string };
}

export interface HelpPopoverState {
  content: HelpContent;
  x: number;
  y: number;
}
