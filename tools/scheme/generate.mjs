// Generates the launcher colour scheme (light and dark) from the brand seed
// colour with Material 3 dynamic colour, and prints it as JSON.
//
// Usage: node generate.mjs [output-file]
// Without an argument the JSON goes to stdout. The committed copy lives in
// assets/theme/scheme.json; check.sh verifies it is up to date.

import { writeFileSync } from 'node:fs';
import {
  DynamicColor,
  Hct,
  MaterialDynamicColors,
  SchemeTonalSpot,
} from '@material/material-color-utilities';

const SEED = 0xff5b6ef5;
const CONTRAST_LEVEL = 0.0;

// Hand-tuned values that take precedence over the generated ones.
const OVERRIDES = {
  light: {},
  dark: { surface: '#FF151821' },
};

// Launcher-specific roles that Material does not define.
const EXTRA_ROLES = {
  light: { screenBackground: '#FFF3F5FA' },
  dark: { screenBackground: '#FF0E1017' },
};

function toHex(argb) {
  return '#' + (argb >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

// Every colour role the library publishes, keyed by its lower camel case
// name. Taken from the class itself so that roles added by a library upgrade
// show up in the output without touching this file.
function dynamicColorRoles() {
  const roles = Object.getOwnPropertyNames(MaterialDynamicColors)
    .filter((name) => MaterialDynamicColors[name] instanceof DynamicColor)
    .map((name) => [name, MaterialDynamicColors[name]]);
  if (roles.length === 0) {
    throw new Error('MaterialDynamicColors exposes no DynamicColor roles');
  }
  return roles;
}

function buildVariant(mode, isDark) {
  const scheme = new SchemeTonalSpot(Hct.fromInt(SEED), isDark, CONTRAST_LEVEL);
  const colors = {};
  for (const [name, color] of dynamicColorRoles()) {
    colors[name] = toHex(color.getArgb(scheme));
  }
  for (const [name, value] of Object.entries(OVERRIDES[mode])) {
    if (!(name in colors)) {
      throw new Error(`override for unknown role "${name}" in ${mode}`);
    }
    colors[name] = value;
  }
  for (const [name, value] of Object.entries(EXTRA_ROLES[mode])) {
    if (name in colors) {
      throw new Error(`extra role "${name}" clashes with a library role`);
    }
    colors[name] = value;
  }
  // Plain code-unit order: independent of the machine's locale.
  const sorted = {};
  for (const name of Object.keys(colors).sort()) {
    sorted[name] = colors[name];
  }
  return sorted;
}

const output =
  JSON.stringify(
    { light: buildVariant('light', false), dark: buildVariant('dark', true) },
    null,
    2,
  ) + '\n';

const target = process.argv[2];
if (target) {
  writeFileSync(target, output);
} else {
  process.stdout.write(output);
}
