// Debian's Chromium, headless, as every browser peer starts it (QUARNEL_CHROMIUM names another binary).

import { chromium } from 'playwright-core';

export function launchDebianChromium() {
  return chromium.launch({
    executablePath: process.env.QUARNEL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox'],
  });
}
