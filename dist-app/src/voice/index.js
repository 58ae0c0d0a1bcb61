// The voice subsystem's page entry points used by the voice-note card. The controller that
// mounts voice replaces this with the whole module; these two keep their meaning there.
import { native } from './seam.js';

export function transcribeClip(assetRef) {
  if (!assetRef) {
    return Promise.reject(
      new Error('That clip is a link rather than stored audio, so there is nothing here to transcribe.'),
    );
  }
  return native.clipTranscribe(assetRef);
}

export function playCue(which) {
  return { which, played: false, why: 'the voice subsystem is not mounted' };
}
