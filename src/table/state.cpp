// The library's whole state, and the members that reset it.

#include "ornavel.h"

// Defined in this order so that they are built in it at load, and torn down
// in the reverse order at unload.
std::map<std::string, std::string> Ornavel::_mapper;
std::string Ornavel::_fpath;
std::list<Node> Ornavel::_inlist;
std::list<Node> Ornavel::_outlist;

Ornavel::Ornavel() { _mapper.clear(); }

Ornavel& Ornavel::operator=(Ornavel&&) = default;
Ornavel& Ornavel::operator=(const Ornavel&) = default;

void Ornavel::Clean() {
  _mapper.clear();
  RemoveStreamList();
}
