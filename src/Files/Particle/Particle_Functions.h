// The particle builtins and the particle module's place in the runner: the chunk readers, the
// frame's particle step, the room drawing's particle services and the reference counts.
#pragma once

// Registers the particle builtins (the "Particle.." family) and installs the services below.
void RegisterParticleFunctions();
void Particles_InstallServices();
