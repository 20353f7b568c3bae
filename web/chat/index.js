// The agent chat's entry points for the rest of the page.
import { installChat as installChatView } from './chat-view.js';
import { installChatKeys } from './chat-keys.js';

export { openConversation, newChat, showStep, finishReveals, clearLiveStreams, chatState } from './chat-view.js';
export { installComposer, prefillDepartment, setDepartments, uploadFile } from './composer.js';

/** The chat view, its frame handlers, and its keys and quick-switcher entries. */
export function installChat() {
  installChatView();
  installChatKeys();
}
export { openFind, closeFind } from './find.js';
