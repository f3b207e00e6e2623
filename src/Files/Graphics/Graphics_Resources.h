// Start-up and shutdown of the graphics resources: the texture table, texture groups and the load
// manager, image decoders, the built-in and embedded images and the shader table.
#pragma once

// Installs the decoders, the hooks the display and device textures call, and the readers of the
// TGIN, TXTR, EMBI and SHDR chunks (before graphics start-up and the data file's chunk pass).
void GraphicsResources_Install();
// After the chunk pass: the fallback picture among the embedded images.
void GraphicsResources_AfterLoad();
// Before the data image goes: every request, texture, group, embedded image and shader.
void GraphicsResources_Shutdown();
