#pragma once
// Damaged projects for the end-to-end tests, made by the project writer. Kept apart from the Qt
// side of the tests: the writer's I/O records have a member named as a Qt keyword.
#include <cstdint>
#include <string>
#include <vector>

struct DamagedProject {
    std::string label;
    std::vector<uint8_t> bytes;
    std::string box;  // the text of the box that the start shows for it
};

std::vector<DamagedProject> DamagedProjects();
// A program archive (.PQZ) that does not load.
DamagedProject DamagedArchive();
// A project that loads but faults in its first scan: its first rung moves into a data file (N20)
// it does not have.
std::vector<uint8_t> FaultingProject();
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
