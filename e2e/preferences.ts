// The preferences dialog as the tests use it: opened from the toolbar,
// a choice made, closed again. Every preference lives there now.
import type { Program } from './harness';

const DIALOG = '[data-dialog="preferences"]';

async function openDialog(program: Program): Promise<void> {
  const open = await program.driver.executeScript<boolean>(`return !!document.querySelector('${DIALOG}')`);
  if (!open) await (await program.find('[data-action="preferences"]')).click();
  await program.find(DIALOG);
}

async function closeDialog(program: Program): Promise<void> {
  await (await program.find(`${DIALOG} [data-action="close-preferences"]`)).click();
  await program.driver.wait(async () => !(await program.driver.executeScript<boolean>(`return !!document.querySelector('${DIALOG}')`)), 5_000);
}

// Sets a check box of the dialog (by its data-action) and closes the dialog.
export async function setPreference(program: Program, action: string, checked: boolean): Promise<void> {
  await openDialog(program);
  const box = await program.find(`${DIALOG} input[data-action="${action}"]:not([disabled])`);
  if ((await box.isSelected()) !== checked) await box.click();
  await closeDialog(program);
}

// Picks the theme or the language in the dialog and closes it.
export async function choosePreference(program: Program, action: 'theme' | 'language' | 'export-format', value: string): Promise<void> {
  await openDialog(program);
  await (await program.find(`${DIALOG} select[data-action="${action}"] option[value="${value}"]`)).click();
  await closeDialog(program);
}

// The theme and the language the page shows.
export async function shownLook(program: Program): Promise<{ theme: string; lang: string }> {
  return program.driver.executeScript<{ theme: string; lang: string }>(
    `return { theme: document.documentElement.dataset.theme, lang: document.documentElement.lang }`,
  );
}
