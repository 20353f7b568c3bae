// The agent chat's entry points for the rest of the page.
export { installChat, openConversation, newChat, showStep, finishReveals, clearLiveStreams, chatState } from './chat-view.js';
export { installComposer, prefillDepartment, setDepartments, uploadFile } from './composer.js';
export { FIND_SHORTCUTS, openFind, closeFind } from './find.js';
