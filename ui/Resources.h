#pragma once

// Makes the compiled-in pictures, icons and display face available. They live in the static
// library, whose linker keeps them only when something names them; safe to call often.
void InitResources();
