// Page entry: boots the modules that exist, in boot order.
export async function boot() {}
boot();
