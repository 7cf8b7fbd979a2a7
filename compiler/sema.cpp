/*
 * Checks the meaning of a parsed unit and fills the Model: it resolves types, types the
 * expressions in the tree, folds constants and works out the timing of the tasks. Analyser::run
 * goes through fixed passes: POU names, TYPE declarations, variables, instance cycles and sizes,
 * bodies, and last the configuration. A later pass relies on the tables that earlier ones filled.
 * Within a body the statement checks call check_expression, which descends recursively and writes
 * its findings into the nodes, while check_assignable, unify and coerce apply the rules of the
 * context. Types are compared by address. A null type usually stands for an error already
 * reported, so callers stop quietly.
 */
#include "sema.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <set>

#include "builtins.h"
#include "literals.h"
#include "parser.h"

namespace stc {
namespace {

// Names that the C++ headers of the runtime or the C library define as
// macros or types in upper case: a cell or POU of that name would not compile.
const std::set<std::string> kReservedCNames = {
    "NULL",         "EOF",        "TRUE",       "FALSE",       "BUFSIZ",      "EXIT_SUCCESS",
    "EXIT_FAILURE", "DEBUG_FLAG", "FORCE_FLAG", "RETAIN_FLAG", "OUTPUT_FLAG", "STRING_CAPACITY",
    "IEC_GET",      "IEC_SET",    "IEC_STRING", "ERANGE",      "EDOM",        "EINVAL",
    "INFINITY",     "NAN",        "SEEK_SET",   "CHAR_BIT",    "INT_MAX",     "INT_MIN",
    "UINT_MAX",     "RAND_MAX",   "FILE",       "TC_NONE",
};

// The context in which an expression or statement is checked. It is passed by reference through
// the recursion of one body, so a change to loops is seen by the statements nested below.
struct Scope {
  // Null where no POU surrounds the expression: bounds in a type, initial values of TYPE
  // declarations and globals, task intervals. lookup then finds no variable, and a plain name can
  // stand only for an enumeration value.
  PouInfo* pou = nullptr;
  // The number of loops around the current statement. EXIT is an error at 0.
  int loops = 0;
};

// Where an expression's value may be stored.
enum class Access { Read, Write };

// Holds the tables of one analysis. Results that outlast it go to the Model; the private maps and
// sets serve lookups while the passes run. Types, variables and POU records are kept behind
// unique_ptr, so the raw pointers between them stay valid while the vectors that own them grow.
class Analyser {
public:
  // Stores references, so the three objects must outlive the analyser. The unit is not const
  // because the checks write types, constants and bindings into its nodes.
  Analyser(Unit& unit, Model& model, Diagnostics& diagnostics)
      : unit_(unit), model_(model), diagnostics_(diagnostics) {}

  // The order matters. Blocks get their Type objects before TYPE declarations that may name them,
  // and types exist before variables use them. The variables of all POUs come before the first
  // body, because a body may call a POU declared further down and needs its inputs. The
  // configuration comes last, since it looks up programs and binds VAR_EXTERNAL variables.
  void run() {
    make_elementary_types();
    declare_units();
    declare_types();
    for (auto& info : model_.units)
      declare_variables(*info);
    // Possible only now that the variables of all POUs are known, since a cycle can run through a
    // block declared later.
    for (auto& info : model_.units)
      check_instance_cycles(*info);
    // The size of a whole block is counted here and not in declare_variable, because the cells of
    // an instance are known only after the variables of its own type are declared. Functions have
    // no block and are skipped; blocks of the prelude are exempt.
    for (auto& info : model_.units)
      if (info->block && !info->pou->provided && cell_count(info->block) > kMaxCells)
        diagnostics_.error(info->pou->at, quoted(info->pou->name) + " has more than " +
                                              std::to_string(kMaxCells) + " cells");
    for (auto& info : model_.units)
      check_body(*info);
    check_configurations();
  }

private:
  // ---- Types ----

  Type* new_type(Type::Kind kind, const std::string& name) {
    // The vector owns the type through a unique_ptr, so the returned pointer survives later
    // growth. Each call makes a distinct type even for an equal name. Since types are compared by
    // address, a caller that wants one shared type must cache it, as string_type does.
    model_.types.push_back(std::make_unique<Type>());
    Type* type = model_.types.back().get();
    type->kind = kind;
    type->name = name;
    return type;
  }

  void make_elementary_types() {
    // Runs over the values of Elementary from 0 to STRING, so the enumerators must have no gaps,
    // and one placed after STRING would get no type here.
    for (int i = 0; i <= static_cast<int>(Elementary::STRING); ++i) {
      const auto e = static_cast<Elementary>(i);
      Type* type = new_type(Type::Elementary_, info(e).name);
      type->elementary = e;
      elementary_[i] = type;
    }
    // The types of untyped literals and of expressions made of them. They are objects apart from
    // LINT and LREAL, although they carry those names: coerce replaces them by a concrete type
    // once the context is known, so that 5 becomes an INT when it is assigned to an INT.
    int_literal_ = new_type(Type::IntLiteral, "LINT");
    int_literal_->elementary = Elementary::LINT;
    real_literal_ = new_type(Type::RealLiteral, "LREAL");
    real_literal_->elementary = Elementary::LREAL;
    // The type of a call that yields nothing. Unlike a null type it is no error by itself;
    // check_assignable and unify report it when such a call is used as a value.
    void_ = new_type(Type::Void, "VOID");
  }

  const Type* elementary(Elementary e) const { return elementary_[static_cast<int>(e)]; }
  const Type* bool_type() const { return elementary(Elementary::BOOL); }

  // One Type per length, so that two variables of type STRING[20] share a pointer and comparisons
  // by address hold. The default length maps to the elementary STRING itself and does not enter
  // the cache.
  const Type* string_type(uint32_t length) {
    if (length == Type::STRING_LENGTH_DEFAULT)
      return elementary(Elementary::STRING);
    // operator[] creates a null entry for a new length, and the reference lets the block below
    // fill it in place.
    auto& cached = strings_[length];
    if (!cached) {
      Type* type = new_type(Type::Elementary_, "STRING");
      type->elementary = Elementary::STRING;
      type->string_length = length;
      cached = type;
    }
    return cached;
  }

  // Only reports. Callers go on and declare the name all the same, so that later uses of it do not
  // add errors about an unknown name. An elementary type name is tested first, so one name gets at
  // most one message from here.
  void check_name(const std::string& name, Location at, const char* what) {
    Elementary e;
    if (elementary_by_name(name, e))
      diagnostics_.error(at, std::string(what) + " " + quoted(name) + " has the name of an elementary type");
    else if (kReservedCNames.count(name) || name.find("__") != std::string::npos)
      diagnostics_.error(at, std::string(what) + " " + quoted(name) +
                                 " is reserved by the runtime (names with '__' and C macro names are)");
  }

  // Every POU's name first, so that bodies may call units declared later.
  void declare_units() {
    for (auto& pou : unit_.units) {
      check_name(pou->name, pou->at, "the POU");
      // A POU may not take the name of a standard function either, since check_call looks among
      // the standard functions first and would never reach the POU.
      if (model_.unit_by_name.count(pou->name) || find_builtin(pou->name)) {
        diagnostics_.error(pou->at, quoted(pou->name) + " is already declared" +
                                        (find_builtin(pou->name) ? " as a standard function" : ""));
        // The later POU is dropped as a whole: it gets no PouInfo, so its variables and body are
        // not checked.
        continue;
      }
      auto info = std::make_unique<PouInfo>();
      info->pou = pou.get();
      // Function blocks and programs get a Type of kind Block for their record. A function has no
      // such record, and later passes test info->block to tell the two cases apart.
      if (pou->kind != Pou::Function) {
        Type* block = new_type(Type::Block, pou->name);
        block->pou = pou.get();
        block->at = pou->at;
        info->block = block;
        // Entering the block among the named types lets a variable use it as its type, and makes
        // declare_types report a TYPE of the same name as a duplicate.
        model_.named[pou->name] = block;
      }
      model_.unit_by_name[pou->name] = info.get();
      model_.units.push_back(std::move(info));
    }
  }

  void declare_types() {
    // The first loop collects names without resolving them, so that a type can refer to one
    // declared further down.
    for (TypeDecl& decl : unit_.types) {
      check_name(decl.name, decl.at, "the type");
      if (model_.named.count(decl.name) || declared_types_.count(decl.name)) {
        diagnostics_.error(decl.at, "the type " + quoted(decl.name) + " is already declared");
        continue;
      }
      declared_types_[decl.name] = &decl;
    }
    // The comparison of pointers skips a duplicate declaration: its name is in the map, but the
    // entry belongs to the first one. A type that an earlier one already pulled in comes straight
    // back from model_.named.
    for (TypeDecl& decl : unit_.types)
      if (declared_types_.count(decl.name) && declared_types_[decl.name] == &decl)
        resolve_declared(decl.name, decl.at);
  }

  // A TYPE declaration's type, resolved on first use (declarations may refer
  // to later ones); a cycle is an error.
  const Type* resolve_declared(const std::string& name, Location at) {
    // Finished types and the blocks entered by declare_units are found here. A name that is no
    // declared type gives null without a message, so that resolve_spec and typed_literal_type can
    // try other meanings or word their own error.
    auto done = model_.named.find(name);
    if (done != model_.named.end())
      return done->second;
    auto found = declared_types_.find(name);
    if (found == declared_types_.end())
      return nullptr;
    TypeDecl& decl = *found->second;
    // resolving_ holds the names being resolved at this moment, so its size is the length of the
    // current chain of references. The limit keeps a long chain of types from exhausting the
    // stack.
    if (resolving_.size() >= static_cast<size_t>(kMaxDepth)) {
      diagnostics_.error(at, "the type " + quoted(name) + " is defined through more than " +
                                 std::to_string(kMaxDepth) + " other types");
      return nullptr;
    }
    // insert fails when the name is already in progress. With A an array of B, and B a structure
    // with a member of type A, resolving A inserts A, then B, and then meets A again.
    if (!resolving_.insert(name).second) {
      diagnostics_.error(at, "the type " + quoted(name) + " is defined in terms of itself");
      return nullptr;
    }
    const Type* type = resolve_spec(decl.definition.get(), decl.name);
    // Erased before the test for null, so that a definition that failed does not look like a cycle
    // when its name is used again.
    resolving_.erase(name);
    if (!type)
      return nullptr;
    // A new object is needed because the lines below write a location and an initial value into
    // the type. Without it, TYPE LEVEL : INT := 5 would change the INT that the whole program
    // shares.
    if (type->kind == Type::Elementary_ || type->kind == Type::Block) {
      // An alias (TYPE LEVEL : INT; END_TYPE): a type of its own name with the same storage.
      Type* alias = new_type(type->kind == Type::Block ? Type::Block : Type::Subrange, type->name);
      alias->elementary = type->elementary;
      alias->string_length = type->string_length;
      alias->pou = type->pou;
      // The widest bounds together with the alias flag mark a type without a range of its own.
      // check_assignable skips the test of the bounds for it and goes by the storage type.
      alias->low = std::numeric_limits<int64_t>::min();
      alias->high = std::numeric_limits<int64_t>::max();
      alias->alias = true;
      type = alias;
    }
    Type* mutable_type = const_cast<Type*>(type);
    mutable_type->at = decl.at;
    if (decl.init) {
      mutable_type->init = decl.init;
      // An empty scope, so the initial value of a type cannot refer to variables.
      Scope scope;
      check_initializer(*decl.init, type, scope);
    }
    model_.named[name] = type;
    // Appended after the definition is resolved, so a type stands behind the declared types it is
    // built from, whatever their order in the source.
    model_.user_types.push_back(type);
    return type;
  }

  // Evaluates a bound, length, count or priority that must be known at compile time. Success is
  // told by ok alone, as 0 is both a valid value and the result after an error. A missing
  // expression gives ok == false without a message. An enumeration value counts as an integer
  // here, by its position.
  int64_t constant_integer(Expr* expr, Scope& scope, const char* what, bool& ok) {
    ok = false;
    if (!expr)
      return 0;
    const Type* type = check_expression(*expr, scope);
    if (!type)
      return 0;
    if (!expr->constant.known || expr->constant.is_real ||
        !(type->is_integer() || type->kind == Type::IntLiteral || type->kind == Type::Enum)) {
      diagnostics_.error(expr->at, std::string(what) + " must be an integer constant");
      return 0;
    }
    // A bare literal settles on LINT, so that its node does not keep an open literal type.
    coerce(*expr, type->kind == Type::IntLiteral ? elementary(Elementary::LINT) : type, scope);
    ok = true;
    return expr->constant.integer;
  }

  // Turns a written type into a Type, recursing into array elements and structure members. The
  // name is that of the TYPE declaration, or empty for a type written in place. The result is null
  // after an error and also for a null definition, so callers must test it.
  const Type* resolve_spec(TypeSpec* definition, const std::string& name) {
    if (!definition)
      return nullptr;
    // This scope has no POU, so bounds and lengths can be built from literals and enumeration
    // values, but not from the constants of a POU.
    Scope scope;
    switch (definition->kind) {
    case TypeSpec::Named: {
      Elementary e;
      if (elementary_by_name(definition->name, e))
        return elementary(e);
      if (definition->name == "WSTRING") {
        diagnostics_.error(definition->at, "WSTRING is not supported yet; use STRING");
        return nullptr;
      }
      if (const Type* declared = resolve_declared(definition->name, definition->at))
        return declared;
      if (model_.named.count(definition->name)) {
        const Type* type = model_.named[definition->name];
        if (type->kind == Type::Block && type->pou->kind == Pou::Program) {
          diagnostics_.error(definition->at,
                             "a program (" + quoted(definition->name) + ") cannot be the type of a variable");
          return nullptr;
        }
        return type;
      }
      // A declared type that failed to resolve has reported its own error, so the message is for
      // names that were never declared.
      if (!declared_types_.count(definition->name))
        diagnostics_.error(definition->at, "unknown type " + quoted(definition->name));
      return nullptr;
    }
    case TypeSpec::String: {
      // STRING without a length is the elementary type with the default capacity.
      if (!definition->length)
        return elementary(Elementary::STRING);
      bool ok;
      const int64_t length = constant_integer(definition->length.get(), scope, "a STRING length", ok);
      if (!ok)
        return nullptr;
      // The upper limit also makes the cast to uint32_t below exact.
      if (length < 1 || length > static_cast<int64_t>(Type::STRING_LENGTH_DEFAULT)) {
        diagnostics_.error(definition->length->at, "a STRING length must lie between 1 and " +
                                                       std::to_string(Type::STRING_LENGTH_DEFAULT));
        return nullptr;
      }
      return string_type(static_cast<uint32_t>(length));
    }
    case TypeSpec::Enum: {
      // An enumeration written in place has no name and takes that of its storage, INT. The index
      // in values is the number of the value, which typed_literal_type and check_name_expression
      // rely on: in (RED, GREEN), RED is 0 and GREEN is 1.
      Type* type = new_type(Type::Enum, name.empty() ? "INT" : name);
      type->elementary = Elementary::INT;
      type->at = definition->at;
      std::set<std::string> seen;
      for (size_t i = 0; i < definition->values.size(); ++i) {
        if (!seen.insert(definition->values[i]).second)
          diagnostics_.error(definition->value_at[i],
                             "the value " + quoted(definition->values[i]) + " appears twice");
        type->values.push_back(definition->values[i]);
      }
      // Registered so that check_name_expression can find unqualified value names, those of
      // enumerations written in place included.
      enums_.push_back(type);
      return type;
    }
    case TypeSpec::Subrange: {
      Elementary e;
      // The base is looked up among the elementary names alone, so an alias of INT is refused just
      // like REAL or a bit string.
      if (!elementary_by_name(definition->name, e) ||
          (info(e).category != Category::Signed && info(e).category != Category::Unsigned)) {
        diagnostics_.error(definition->at,
                           "a subrange needs an integer type, not " + quoted(definition->name));
        return nullptr;
      }
      bool ok_low, ok_high;
      const int64_t low = constant_integer(definition->low.get(), scope, "a subrange bound", ok_low);
      const int64_t high = constant_integer(definition->high.get(), scope, "a subrange bound", ok_high);
      if (!ok_low || !ok_high)
        return nullptr;
      // Besides low <= high, both bounds must fit the storage: USINT(0..300) is refused, since a
      // USINT ends at 255.
      if (low > high || !fits(low, e) || !fits(high, e)) {
        diagnostics_.error(definition->low->at, "the subrange " + std::to_string(low) + ".." +
                                                    std::to_string(high) + " is empty or outside " +
                                                    info(e).name);
        return nullptr;
      }
      Type* type = new_type(Type::Subrange, info(e).name);
      type->elementary = e;
      type->low = low;
      type->high = high;
      type->at = definition->at;
      return type;
    }
    case TypeSpec::Struct: {
      Type* type = new_type(Type::Struct, name);
      type->at = definition->at;
      // Nested types are resolved with an empty name, so a STRUCT written in place as the type of
      // a member, an element or a variable ends here too.
      if (name.empty()) {
        diagnostics_.error(definition->at,
                           "a STRUCT must be declared as a named type (TYPE name : STRUCT ... END_TYPE)");
        return nullptr;
      }
      std::set<std::string> seen;
      for (VarDecl& member : definition->members) {
        if (!seen.insert(member.name).second) {
          diagnostics_.error(member.at, "the member " + quoted(member.name) + " appears twice");
          continue;
        }
        auto var = std::make_unique<Variable>();
        var->name = member.name;
        var->at = member.at;
        var->decl = &member;
        // The member's type is resolved right away. If it leads back to the structure in progress,
        // resolve_declared meets the name again and reports the cycle, so a structure cannot
        // contain itself.
        var->type = resolve_spec(member.type.get(), "");
        if (!var->type)
          continue;
        // With blocks kept out of structures, holds_itself needs to look for instances only in
        // variables and in arrays.
        if (var->type->kind == Type::Block) {
          diagnostics_.error(member.at, "a structure cannot hold a function block instance");
          continue;
        }
        if (member.init)
          check_initializer(*member.init, var->type, scope);
        type->members.push_back(std::move(var));
      }
      return type;
    }
    case TypeSpec::Array: {
      const Type* element = resolve_spec(definition->element.get(), "");
      if (!element)
        return nullptr;
      // The test looks at the resolved type, so an element that is a named array type is refused
      // as well.
      if (element->kind == Type::Array) {
        diagnostics_.error(definition->element->at,
                           "an array of arrays: declare ARRAY[a..b, c..d] OF the element");
        return nullptr;
      }
      // Checked before the loop, so the product of the element counts below has at most two
      // factors.
      if (definition->dimensions.size() > 2) {
        diagnostics_.error(definition->at, "arrays have one or two dimensions here");
        return nullptr;
      }
      Type* type = new_type(Type::Array, name);
      type->element = element;
      type->at = definition->at;
      uint64_t count = 1;
      for (Range& range : definition->dimensions) {
        bool ok_low, ok_high;
        const int64_t low = constant_integer(range.low.get(), scope, "an array bound", ok_low);
        const int64_t high = constant_integer(range.high.get(), scope, "an array bound", ok_high);
        if (!ok_low || !ok_high)
          return nullptr;
        // high - low is one less than the number of elements, so 0..65535, which holds 65536, just
        // passes and 0..65536 does not.
        if (low > high || high - low >= 65536 || low < -1000000000 || high > 1000000000) {
          diagnostics_.error(range.low->at, "the bounds " + std::to_string(low) + ".." +
                                                std::to_string(high) +
                                                " are empty or hold more than 65536 elements");
          return nullptr;
        }
        // Two factors of at most 65536 give at most 2^32, so the product cannot overflow.
        // ARRAY[0..255, 0..256] gives 256 * 257 = 65792 and fails the test after the loop,
        // although each dimension passed on its own.
        count *= static_cast<uint64_t>(high - low + 1);
        type->dimensions.emplace_back(low, high);
      }
      if (count > 65536) {
        diagnostics_.error(definition->at, "the array holds more than 65536 elements");
        return nullptr;
      }
      return type;
    }
    }
    return nullptr;
  }

  // ---- Variables ----

  void declare_variables(PouInfo& info) {
    // Fills info.vars in declaration order and info.by_name with pointers to the same objects.
    // Positional arguments follow that order, so the variables added here must not pass for
    // declared inputs: the result is an Output, and EN and ENO are marked implicit.
    const Pou& pou = *info.pou;
    if (pou.kind == Pou::Function) {
      info.result = pou.result ? resolve_spec(pou.result.get(), "") : nullptr;
      if (info.result && !info.result->is_elementary()) {
        diagnostics_.error(pou.result->at,
                           "a function returns an elementary value here (structures, arrays and "
                           "blocks not yet)");
        info.result = nullptr;
      }
      // The result is a variable with the function's own name, so the body returns a value by
      // assigning to that name through the usual lookup.
      if (info.result) {
        auto result = std::make_unique<Variable>();
        result->name = pou.name;
        result->at = pou.at;
        result->type = info.result;
        result->section = Section::Output;
        result->used = true;
        info.by_name[pou.name] = result.get();
        info.vars.push_back(std::move(result));
      }
    }
    if (info.block) {
      // Every block record begins with EN and ENO.
      for (const char* name : {"EN", "ENO"}) {
        // A program has a block as well, but gets neither EN nor ENO.
        if (pou.kind != Pou::FunctionBlock)
          break;
        auto var = std::make_unique<Variable>();
        var->name = name;
        var->at = pou.at;
        var->type = bool_type();
        // name[2] is the terminating zero in "EN" and the letter O in "ENO", so EN becomes an
        // input and ENO an output.
        var->section = name[2] ? Section::Output : Section::Input;
        var->used = true;
        var->implicit = true;
        info.by_name[name] = var.get();
        info.vars.push_back(std::move(var));
      }
    }
    for (const VarDecl& decl : pou.vars)
      declare_variable(info, decl);
    if (info.block) {
      // declare_units made the type without its variables; they are linked now that the list is
      // complete. The type borrows the Variable objects, and info.vars goes on owning them.
      Type* block = const_cast<Type*>(info.block);
      for (auto& var : info.vars)
        block->block_vars.push_back(var.get());
    }
  }

  // The number of cells of a value of `type` (saturating), so that no
  // declaration makes a table too large to generate.
  uint64_t cell_count(const Type* type, int depth = 0) const {
    // The limit ends the recursion for a block that contains itself; the result then counts as too
    // large.
    if (depth > kMaxDepth)
      return kMaxCells + 1;
    switch (type->kind) {
    case Type::Array: {
      uint64_t count = 1;
      for (const auto& dim : type->dimensions)
        count *= static_cast<uint64_t>(dim.second - dim.first + 1);
      // resolve_spec allows at most 65536 elements, and the inner count is at most kMaxCells + 1,
      // so the product stays far below 2^64 before it is cut.
      return std::min<uint64_t>(count * cell_count(type->element, depth + 1), kMaxCells + 1);
    }
    case Type::Struct: {
      uint64_t count = 0;
      for (const auto& member : type->members)
        count = std::min<uint64_t>(count + cell_count(member->type, depth + 1), kMaxCells + 1);
      return count;
    }
    case Type::Block: {
      uint64_t count = 0;
      // The implicit EN and ENO are among these variables, so they count as cells too.
      for (const Variable* var : type->block_vars)
        count = std::min<uint64_t>(count + (var->type ? cell_count(var->type, depth + 1) : 1), kMaxCells + 1);
      return count;
    }
    default:
      return 1;
    }
  }
  // Counts are cut at this value plus one, which is enough to tell a declaration exactly at the
  // limit from one beyond it.
  static constexpr uint64_t kMaxCells = 200000;

  void declare_variable(PouInfo& info, const VarDecl& decl) {
    // The variable is registered at the very end. An error that ends in a return leaves it
    // unknown, and a use of it in the body is then reported as an unknown name. Errors without a
    // return, such as a CONSTANT that is also RETAIN, keep it declared.
    const Pou& pou = *info.pou;
    check_name(decl.name, decl.at, "the variable");
    // A variable with the name of its own POU passes this test. In a function with a result the
    // next test refuses it, as the result variable already has that name.
    if (model_.unit_by_name.count(decl.name) && decl.name != pou.name) {
      diagnostics_.error(decl.at, quoted(decl.name) + " is the name of a POU; name the variable otherwise");
      return;
    }
    if (info.by_name.count(decl.name)) {
      diagnostics_.error(decl.at, "the variable " + quoted(decl.name) + " is already declared");
      diagnostics_.note(info.by_name[decl.name]->at, "declared here");
      return;
    }
    auto var = std::make_unique<Variable>();
    var->name = decl.name;
    var->at = decl.at;
    var->decl = &decl;
    var->section = decl.section;
    var->retain = decl.retain;
    var->constant = decl.constant;
    var->address = decl.address;
    var->type = resolve_spec(decl.type.get(), "");
    if (pou.provided)
      var->used = true;
    if (!var->type)
      return;
    if (decl.section == Section::Global) {
      diagnostics_.error(decl.at, "VAR_GLOBAL belongs in a CONFIGURATION or RESOURCE, not in a POU");
      return;
    }
    // A single block instance is left to run(), because the variables of a block declared later
    // are not there yet and the count would come out too low.
    if (var->type->kind != Type::Block && cell_count(var->type) > kMaxCells) {
      diagnostics_.error(decl.at, "the variable " + quoted(decl.name) + " has more than " +
                                      std::to_string(kMaxCells) + " cells");
      return;
    }
    if (pou.kind == Pou::Function && (decl.section == Section::Output || decl.section == Section::InOut ||
                                      decl.section == Section::External)) {
      diagnostics_.error(decl.at,
                         "functions with VAR_OUTPUT, VAR_IN_OUT or VAR_EXTERNAL are not supported yet");
      return;
    }
    if (pou.kind == Pou::Function && decl.section == Section::Input && !var->type->is_elementary()) {
      diagnostics_.error(decl.at, "function inputs of structures and arrays are not supported yet");
      return;
    }
    if (var->type->kind == Type::Block && pou.kind == Pou::Function) {
      diagnostics_.error(decl.at, "a function cannot hold a function block instance");
      return;
    }
    if (decl.section == Section::InOut || decl.section == Section::External) {
      if (!var->type->is_elementary()) {
        diagnostics_.error(decl.at, "VAR_IN_OUT and VAR_EXTERNAL of structures, arrays and blocks are not "
                                    "supported yet");
        return;
      }
      // The cell refers to a variable elsewhere instead of holding a value, so an initial value
      // would have no place of its own. holds_itself skips such cells.
      var->cell = CellKind::Reference;
      if (decl.init)
        diagnostics_.error(decl.init->at, "a reference (VAR_IN_OUT, VAR_EXTERNAL) has no initial value");
    }
    if (!decl.address.empty())
      declare_located(*var, decl);
    if (decl.constant) {
      if (!decl.init || decl.init->kind != Initializer::Value)
        diagnostics_.error(decl.at, "a CONSTANT needs an initial value");
      if (decl.retain)
        diagnostics_.error(decl.at, "a CONSTANT cannot be RETAIN");
    }
    if (decl.init && decl.section != Section::InOut && decl.section != Section::External) {
      // The scope is that of the POU, so an initial value may use constants declared above it:
      // with N a CONSTANT of 10, M : INT := N starts at 10. The variable itself is registered
      // further down, so its own initial value cannot see it.
      Scope scope{&info, 0};
      check_initializer(*decl.init, var->type, scope);
      // The value is kept for variables too, but check_name_expression treats it as known only
      // where the variable is a CONSTANT.
      if (decl.init->kind == Initializer::Value && decl.init->value->constant.known)
        var->value = decl.init->value->constant;
    }
    info.by_name[decl.name] = var.get();
    info.vars.push_back(std::move(var));
  }

  // AT %IX0.0: a reference cell (inputs, memory) or an output reference
  // cell (outputs) to the process image of that address.
  void declare_located(Variable& var, const VarDecl& decl) {
    // Character 1 of the address is the area and character 2 the size. The length is tested first,
    // so that reading both stays within the string.
    const std::string& address = decl.address;
    if (address.size() < 3 || (address[1] != 'I' && address[1] != 'Q' && address[1] != 'M')) {
      diagnostics_.error(decl.address_at,
                         "a direct address is %I, %Q or %M, then X, B, W, D or L: " + quoted(address));
      return;
    }
    // Without a size letter the address means a bit: %I0.0 is read as %IX0.0.
    char size = address[2];
    if (size >= '0' && size <= '9')
      size = 'X';
    static constexpr struct {
      char size;
      uint32_t bytes;
    } kSizes[] = {{'X', 1}, {'B', 1}, {'W', 2}, {'D', 4}, {'L', 8}};
    // Stays 0 for a letter that is not in the table, which the test below refuses.
    uint32_t bytes = 0;
    for (const auto& entry : kSizes)
      if (entry.size == size)
        bytes = entry.bytes;
    // X goes with BOOL and BOOL with X. For the other letters the storage must have exactly the
    // size of the address: an INT of 2 bytes fits %IW4 but not %ID4.
    const bool is_bool = var.type->is(Elementary::BOOL);
    if (!var.type->is_elementary() || var.type->category() == Category::String || bytes == 0 ||
        (size == 'X') != is_bool || (!is_bool && info(var.type->storage()).size != bytes)) {
      diagnostics_.error(decl.address_at, "the address " + address + " does not fit a variable of type " +
                                              var.type->display());
      return;
    }
    if (decl.section != Section::Var && decl.section != Section::Global) {
      diagnostics_.error(decl.address_at, "only VAR and VAR_GLOBAL variables can be located");
      return;
    }
    var.cell = address[1] == 'Q' ? CellKind::Output : CellKind::Reference;
    if (decl.retain)
      diagnostics_.error(decl.address_at, "a located variable cannot be RETAIN here");
  }

  // An FB that holds an instance of itself, directly or not, has no size.
  void check_instance_cycles(PouInfo& info) {
    if (!info.block)
      return;
    // Each block is the start once, so if A holds B and B holds A, both are reported.
    std::vector<const PouInfo*> path;
    if (holds_itself(info, info, path))
      diagnostics_.error(info.pou->at, quoted(info.pou->name) + " holds an instance of itself");
  }
  // Searches depth first for start among the instances below current. path lists the blocks
  // between the two; it serves as the guard against other cycles and as the measure of depth.
  bool holds_itself(const PouInfo& start, const PouInfo& current, std::vector<const PouInfo*>& path) {
    // A chain of more than 64 nested blocks is answered with true as well, so it is reported like
    // a cycle.
    if (path.size() > 64)
      return true;
    for (const auto& var : current.vars) {
      const Type* type = var->type;
      // An array of instances holds them just as a single variable does, so the search looks
      // through to the element type.
      while (type && type->kind == Type::Array)
        type = type->element;
      if (!type || type->kind != Type::Block || var->cell != CellKind::Value)
        continue;
      const PouInfo* inner =
          model_.unit_by_name.count(type->pou->name) ? model_.unit_by_name[type->pou->name] : nullptr;
      if (!inner)
        continue;
      if (inner == &start)
        return true;
      // This block lies on a cycle that does not pass through start, and following it again would
      // not end. It is reported when that block is the start itself.
      if (std::find(path.begin(), path.end(), inner) != path.end())
        continue;
      path.push_back(inner);
      if (holds_itself(start, *inner, path))
        return true;
      // Taken off again after a fruitless search, so that path keeps describing the way from start
      // to current.
      path.pop_back();
    }
    return false;
  }

  // ---- Initial values ----

  void check_initializer(Initializer& init, const Type* type, Scope& scope) {
    // Walks the initial value and the type side by side and descends into lists. Single values end
    // in check_assignable, so a literal gets the type of the cell it fills.
    switch (init.kind) {
    case Initializer::Value: {
      if (type->kind == Type::Block) {
        diagnostics_.error(init.at, "a function block instance has no initial value");
        return;
      }
      if (type->kind == Type::Array || type->kind == Type::Struct) {
        diagnostics_.error(init.at,
                           "the initial value of " + type->display() + " is a list: [...] or (M := ...)");
        return;
      }
      const Type* value = check_expression(*init.value, scope);
      if (!value)
        return;
      // check_expression has folded what it can, so 2 * 3 is accepted here, while an expression
      // that is left to run time is not.
      if (!init.value->constant.known) {
        diagnostics_.error(init.value->at, "an initial value must be a constant");
        return;
      }
      check_assignable(*init.value, value, type, scope, init.value->at);
      return;
    }
    case Initializer::ArrayList: {
      if (type->kind != Type::Array) {
        diagnostics_.error(init.at, "a list of values initialises an array, not " + type->display());
        return;
      }
      // The elements of a two-dimensional array come as one flat list. ARRAY[1..2, 1..3] has a
      // capacity of 2 * 3 = 6, and [4(0), 1, 2] counts 4 + 1 + 1 = 6, which just fits. Fewer
      // values than elements are accepted.
      uint64_t count = 0, capacity = 1;
      for (const auto& dim : type->dimensions)
        capacity *= static_cast<uint64_t>(dim.second - dim.first + 1);
      for (size_t i = 0; i < init.elements.size(); ++i) {
        uint64_t repeat = 1;
        // repeats runs parallel to elements, and a null entry means that the element stands once.
        if (init.repeats[i]) {
          bool ok;
          const int64_t n = constant_integer(init.repeats[i].get(), scope, "a repeat count", ok);
          if (!ok)
            return;
          if (n < 0 || n > 65536) {
            diagnostics_.error(init.repeats[i]->at, "a repeat count lies between 0 and 65536");
            return;
          }
          repeat = static_cast<uint64_t>(n);
        }
        // A repeat may come without a value; it still counts towards the capacity.
        if (init.elements[i])
          check_initializer(*init.elements[i], type->element, scope);
        count += repeat;
      }
      if (count > capacity)
        diagnostics_.error(init.at, "more initial values (" + std::to_string(count) + ") than elements (" +
                                        std::to_string(capacity) + ")");
      return;
    }
    case Initializer::StructList: {
      if (type->kind != Type::Struct) {
        diagnostics_.error(init.at, "a list of members initialises a structure, not " + type->display());
        return;
      }
      for (size_t i = 0; i < init.names.size(); ++i) {
        // Members are matched by name, so the list may follow another order than the declaration
        // and may leave members out.
        const Variable* member = find_member(*type, init.names[i]);
        if (!member) {
          diagnostics_.error(init.members[i]->at,
                             type->display() + " has no member " + quoted(init.names[i]));
          continue;
        }
        check_initializer(*init.members[i], member->type, scope);
      }
      return;
    }
    }
  }

  // Structures own their members, blocks borrow the variables of their POU, hence two loops over
  // different containers. Other kinds give null, and check_member then looks at the kind to choose
  // its message.
  static const Variable* find_member(const Type& type, const std::string& name) {
    if (type.kind == Type::Struct) {
      for (const auto& member : type.members)
        if (member->name == name)
          return member.get();
    } else if (type.kind == Type::Block) {
      for (const Variable* member : type.block_vars)
        if (member->name == name)
          return member;
    }
    return nullptr;
  }

  // ---- Constants and literals ----

  static bool fits(int64_t value, Elementary e) {
    // 64-bit types are answered before the shift is evaluated, as 1 shifted by 63 or 64 does not
    // fit an int64_t. Otherwise the limit is a power of two: SINT with 8 bits gives 1 << 7, hence
    // -128 to 127, and USINT gives 1 << 8, hence 0 to 255.
    const ElementaryInfo& t = info(e);
    switch (t.category) {
    case Category::Signed:
      return t.bits == 64 || (value >= -(int64_t{1} << (t.bits - 1)) && value < (int64_t{1} << (t.bits - 1)));
    case Category::Unsigned:
    case Category::Bits:
      return value >= 0 && (t.bits == 64 || value < (int64_t{1} << t.bits));
    case Category::Bool:
      return value == 0 || value == 1;
    default:
      return true;
    }
  }

  // Whether a constant fits `e`, with the unsigned view of values above INT64_MAX.
  static bool constant_fits(const Constant& c, Elementary e) {
    // A big constant lies above INT64_MAX, where the signed view would be negative, so just the
    // two unsigned 64-bit types can take it.
    if (c.big)
      return e == Elementary::ULINT || e == Elementary::LWORD;
    return fits(c.integer, e);
  }

  // Types a literal and stores its value in the node. Plain integers and reals get the open
  // literal types, so that their context can still choose; BOOL, strings and typed literals are
  // settled at once.
  const Type* literal_type(Expr& expr) {
    std::string error;
    switch (expr.literal) {
    case LiteralKind::Bool:
      expr.constant.known = true;
      expr.constant.integer = expr.text == "TRUE";
      return bool_type();
    case LiteralKind::Integer:
      // LINT is tried first, then ULINT for values too large for it, which are marked big.
      // 9223372036854775808 is one above the LINT range, so it takes the second way. A text that
      // starts with a minus sign skips that try.
      if (literal_value(expr.text, Elementary::LINT, expr.constant, error))
        return int_literal_;
      if (expr.text[0] != '-' && literal_value(expr.text, Elementary::ULINT, expr.constant, error)) {
        expr.constant.big = true;
        return int_literal_;
      }
      diagnostics_.error(expr.at, "bad integer literal " + quoted(expr.text) + ": " + error);
      return nullptr;
    case LiteralKind::Real:
      if (literal_value(expr.text, Elementary::LREAL, expr.constant, error))
        return real_literal_;
      diagnostics_.error(expr.at, "bad real literal " + quoted(expr.text) + ": " + error);
      return nullptr;
    case LiteralKind::String: {
      std::string bytes;
      if (!string_value(expr.text, bytes, error)) {
        diagnostics_.error(expr.at, "bad string literal: " + error);
        return nullptr;
      }
      expr.constant.known = true;
      // The bytes are kept beside the constant and not in it, which is why fold_compare leaves
      // strings alone.
      expr.string = bytes;
      return elementary(Elementary::STRING);
    }
    case LiteralKind::Typed:
      return typed_literal_type(expr);
    }
    return nullptr;
  }

  // PREFIX#value: an elementary type (INT#5, T#1s, BOOL#1) or an enumeration (COLOR#RED).
  const Type* typed_literal_type(Expr& expr) {
    // Splits at the first '#', so in INT#16#FF the prefix is INT and the body is 16#FF.
    const size_t hash = expr.text.find('#');
    const std::string prefix = expr.text.substr(0, hash);
    const std::string body = expr.text.substr(hash + 1);
    // resolve_declared stays quiet for a name that was not declared, so an elementary prefix falls
    // through to the code below. An enumeration that nothing has used yet is resolved on the spot.
    const Type* named = resolve_declared(prefix, expr.at);
    if (named && named->kind == Type::Enum) {
      for (size_t i = 0; i < named->values.size(); ++i) {
        if (named->values[i] == body) {
          expr.constant.known = true;
          expr.constant.integer = static_cast<int64_t>(i);
          return named;
        }
      }
      diagnostics_.error(expr.at, named->display() + " has no value " + quoted(body));
      return nullptr;
    }
    Elementary e;
    // These prefixes are accepted even where elementary_by_name does not know them. e is set again
    // for them below, whatever that call left in it.
    const bool time_prefix = prefix == "T" || prefix == "D" || prefix == "TOD" || prefix == "DT";
    if (!elementary_by_name(prefix, e) && !time_prefix) {
      diagnostics_.error(expr.at, "unknown type " + quoted(prefix) + " before '#'");
      return nullptr;
    }
    if (time_prefix)
      e = prefix == "T"     ? Elementary::TIME
          : prefix == "D"   ? Elementary::DATE
          : prefix == "TOD" ? Elementary::TOD
                            : Elementary::DT;
    const Category category = info(e).category;
    std::string error;
    if (category == Category::String) {
      std::string bytes;
      if (!string_value(body, bytes, error)) {
        diagnostics_.error(expr.at, "bad string literal: " + error);
        return nullptr;
      }
      expr.constant.known = true;
      expr.string = bytes;
      return elementary(e);
    }
    // Durations and dates are passed on as the whole text with their prefix, other types just as
    // the part behind it: T#1s goes in as it is, INT#5 as 5.
    const std::string text =
        (category == Category::Duration || category == Category::Calendar) ? expr.text : body;
    if (!literal_value(text, e, expr.constant, error)) {
      diagnostics_.error(expr.at,
                         "bad " + std::string(info(e).name) + " literal " + quoted(expr.text) + ": " + error);
      return nullptr;
    }
    // Values of 2^63 and above show as negative when the 64 bits are read as signed, and big is
    // derived from that.
    if (e == Elementary::ULINT || e == Elementary::LWORD)
      expr.constant.big = expr.constant.integer < 0;
    return elementary(e);
  }

  // Gives literal-typed expressions (5, 1.5, 2 * 3) the type their context
  // wants, checking that constants fit it.
  void coerce(Expr& expr, const Type* target, Scope& scope) {
    // An expression that already has a concrete type is left alone, so a second call has no
    // effect.
    if (!expr.type || !target || !expr.type->is_numeric_literal())
      return;
    // concrete ends up as a type that is not a literal one: an integer literal type as target
    // becomes LINT, a real one LREAL, and a subrange or enumeration becomes its storage type.
    const Type* concrete = target;
    if (target->kind == Type::Subrange || target->kind == Type::Enum || target->is_numeric_literal())
      concrete = target->is_numeric_literal() ? target : elementary(target->storage());
    if (target->is_numeric_literal())
      concrete = elementary(target->kind == Type::IntLiteral ? Elementary::LINT : Elementary::LREAL);
    // An integer constant that goes to a real type must change its representation too, so 5
    // becomes 5.0. A big value is converted from its unsigned bits, since the signed view would
    // make it negative.
    if (expr.type->kind == Type::IntLiteral && concrete->is_real() && expr.constant.known &&
        !expr.constant.is_real) {
      expr.constant.is_real = true;
      expr.constant.real = expr.constant.big ? static_cast<double>(expr.constant.bits)
                                             : static_cast<double>(expr.constant.integer);
    }
    expr.type = concrete;
    // In 2 * 3 the whole expression was typed as a literal, so its operands must follow, down to
    // the leaves. An operand_type that is already concrete stops the descent, as it does below a
    // comparison.
    if (expr.kind == ExprKind::Binary || expr.kind == ExprKind::Unary) {
      if (expr.operand_type && expr.operand_type->is_numeric_literal()) {
        expr.operand_type = concrete;
        for (ExprPtr& operand : expr.operands)
          coerce(*operand, concrete, scope);
      }
    }
    (void)scope;
  }

  // Whether a value of type `from` can be stored where `to` is wanted, and
  // the error if not. Literals are coerced.
  bool check_assignable(Expr& value, const Type* from, const Type* to, Scope& scope, Location at) {
    // Goes from equal types over literals and subranges to widening, and the first case that
    // matches decides; coming to the end means that an explicit conversion is needed. value must
    // be the expression that from was computed for, because its constant is tested here and its
    // type may be changed.
    if (!from || !to)
      return false;
    if (from->kind == Type::Void) {
      diagnostics_.error(at, "a function block call has no value");
      return false;
    }
    if (from == to)
      return true;
    if (from->is_numeric_literal()) {
      const bool to_number = to->is_integer() || to->is_bits() || to->is_real() || to->kind == Type::Subrange;
      if (from->kind == Type::RealLiteral && !to->is_real()) {
        diagnostics_.error(at, "a real value where " + to->display() + " is expected");
        return false;
      }
      if (!to_number) {
        diagnostics_.error(at, "a number where " + to->display() + " is expected");
        return false;
      }
      // A known constant must fit the storage and, for a type with a range, its bounds: with
      // INT(0..10), 11 fits an INT but fails the bounds. An integer for a real target skips this
      // test.
      if (value.constant.known && !value.constant.is_real && !to->is_real()) {
        if (!constant_fits(value.constant, to->storage()) ||
            (to->kind == Type::Subrange && !to->alias &&
             (value.constant.integer < to->low || value.constant.integer > to->high))) {
          diagnostics_.error(at,
                             "the value " + constant_text(value.constant) + " does not fit " + to->display());
          return false;
        }
      }
      // Comes after the tests, because coerce itself does not compare the value with the range of
      // the type.
      coerce(value, to, scope);
      return true;
    }
    // A variable of the storage type is accepted for a subrange although its value may turn out to
    // lie outside; at this point just constants can be held against the bounds.
    if (to->kind == Type::Subrange && from->is_elementary() && from->kind != Type::Enum &&
        widens_to(from->storage(), to->storage())) {
      if (value.constant.known && !to->alias &&
          (value.constant.integer < to->low || value.constant.integer > to->high)) {
        diagnostics_.error(at,
                           "the value " + constant_text(value.constant) + " does not fit " + to->display());
        return false;
      }
      return true;
    }
    // The other way needs no look at the value, as the bounds of a subrange were checked to fit
    // its storage.
    if (from->kind == Type::Subrange && to->kind == Type::Elementary_ &&
        widens_to(from->storage(), to->elementary))
      return true;
    if (from->kind == Type::Elementary_ && to->kind == Type::Elementary_) {
      if (from->elementary == Elementary::STRING && to->elementary == Elementary::STRING)
        return true; // a longer value is cut to the destination's length
      if (widens_to(from->elementary, to->elementary))
        return true;
    }
    diagnostics_.error(at, "cannot assign " + from->display() + " to " + to->display() +
                               (from->is_elementary() && to->is_elementary()
                                    ? " without a conversion (" + conversion_hint(from, to) + ")"
                                    : ""));
    return false;
  }

  // Spells the conversion to write from the two storage types: for a DINT that goes to an INT it
  // gives DINT_TO_INT.
  static std::string conversion_hint(const Type* from, const Type* to) {
    return std::string(info(from->storage()).name) + "_TO_" + info(to->storage()).name;
  }

  static std::string constant_text(const Constant& c) {
    if (c.is_real)
      return std::to_string(c.real);
    // A big constant is printed from its unsigned bits, since the signed view would show a
    // negative number.
    return c.big ? std::to_string(c.bits) : std::to_string(c.integer);
  }

  // ---- Expressions ----

  const Type* check_expression(Expr& expr, Scope& scope) {
    // Stores the type in the node, where coerce, unify, check_writable and the folds read it
    // afterwards. Callers test for null and return without adding another message.
    expr.type = check_expression_kind(expr, scope);
    return expr.type;
  }

  const Type* check_expression_kind(Expr& expr, Scope& scope) {
    switch (expr.kind) {
    case ExprKind::Literal:
      return literal_type(expr);
    case ExprKind::Name:
      return check_name_expression(expr, scope);
    case ExprKind::Member:
      return check_member(expr, scope);
    case ExprKind::Index:
      return check_index(expr, scope);
    case ExprKind::Unary:
      return check_unary(expr, scope);
    case ExprKind::Binary:
      return check_binary(expr, scope);
    case ExprKind::Call:
      return check_call(expr, scope, false);
    }
    return nullptr;
  }

  const Variable* lookup(const std::string& name, Scope& scope) {
    if (!scope.pou)
      return nullptr;
    auto found = scope.pou->by_name.find(name);
    return found == scope.pou->by_name.end() ? nullptr : found->second;
  }

  const Type* check_name_expression(Expr& expr, Scope& scope) {
    // Variables hide enumeration values of the same name. The used flag covers writes too, because
    // the target of an assignment passes through the same check.
    if (const Variable* var = lookup(expr.text, scope)) {
      expr.variable = var;
      var->used = true;
      // Copying the value lets the folds treat a CONSTANT like a literal, while it keeps its
      // declared type and is not open to the context.
      if (var->constant && var->value.known)
        expr.constant = var->value;
      return var->type;
    }
    // An enumeration value, unqualified: it must name one value of one type.
    const Type* found = nullptr;
    int value = -1;
    // The search goes on after a hit, because a second type with the same value name makes the
    // plain name ambiguous: if COLOR and LAMP both have RED, the program must write COLOR#RED or
    // LAMP#RED.
    for (const Type* type : enums_) {
      for (size_t i = 0; i < type->values.size(); ++i) {
        if (type->values[i] == expr.text) {
          if (found && found != type) {
            diagnostics_.error(expr.at, quoted(expr.text) + " is a value of " + found->display() +
                                            " and of " + type->display() + "; write " + type->display() +
                                            "#" + expr.text);
            return nullptr;
          }
          found = type;
          value = static_cast<int>(i);
        }
      }
    }
    if (found) {
      expr.enum_value = value;
      expr.constant.known = true;
      expr.constant.integer = value;
      return found;
    }
    if (model_.unit_by_name.count(expr.text) || find_builtin(expr.text))
      diagnostics_.error(expr.at, quoted(expr.text) + " is a POU; call it with parentheses");
    else
      diagnostics_.error(expr.at, "unknown name " + quoted(expr.text));
    return nullptr;
  }

  const Type* check_member(Expr& expr, Scope& scope) {
    const Type* base = check_expression(*expr.operands[0], scope);
    if (!base)
      return nullptr;
    // find_member works on the resolved type, so in A.B.C the member C is looked up in the type
    // that the check of A.B returned.
    const Variable* member = find_member(*base, expr.text);
    if (!member) {
      if (base->kind == Type::Struct || base->kind == Type::Block)
        diagnostics_.error(expr.at, base->display() + " has no member " + quoted(expr.text));
      else
        diagnostics_.error(expr.at, "a value of type " + base->display() + " has no members");
      return nullptr;
    }
    // Inputs, outputs and in-outs can be seen from outside, EN and ENO among them since they carry
    // those sections. Code of the prelude may reach the internal variables too.
    if (base->kind == Type::Block && member->section != Section::Input &&
        member->section != Section::Output && member->section != Section::InOut &&
        !(scope.pou && scope.pou->pou->provided)) {
      diagnostics_.error(expr.at, quoted(expr.text) + " is internal to " + base->display() +
                                      "; only its inputs and outputs are visible outside");
      return nullptr;
    }
    expr.variable = member;
    return member->type;
  }

  const Type* check_index(Expr& expr, Scope& scope) {
    const Type* base = check_expression(*expr.operands[0], scope);
    if (!base)
      return nullptr;
    if (base->kind != Type::Array) {
      diagnostics_.error(expr.at, "a value of type " + base->display() + " is not an array");
      return nullptr;
    }
    // operands[0] is the array and the rest are the indices, hence the subtraction of one.
    if (expr.operands.size() - 1 != base->dimensions.size()) {
      diagnostics_.error(expr.at, "the array has " + std::to_string(base->dimensions.size()) +
                                      " dimension(s), not " + std::to_string(expr.operands.size() - 1));
      return nullptr;
    }
    for (size_t i = 1; i < expr.operands.size(); ++i) {
      Expr& index = *expr.operands[i];
      const Type* type = check_expression(index, scope);
      if (!type)
        return nullptr;
      if (!type->is_integer() && type->kind != Type::IntLiteral) {
        diagnostics_.error(index.at, "an array index must be an integer, not " + type->display());
        return nullptr;
      }
      // coerce changes literals alone and does not look at their range; the comparison with the
      // bounds below does that. A big constant is refused there before its signed view is
      // compared.
      coerce(index, elementary(Elementary::DINT), scope);
      if (type->kind == Type::IntLiteral)
        index.type = elementary(Elementary::LINT);
      // Dimension i - 1 belongs to operand i. With ARRAY[1..10] the constant index 11 is reported
      // here, while an index known only at run time passes.
      const auto& bounds = base->dimensions[i - 1];
      if (index.constant.known && (index.constant.big || index.constant.integer < bounds.first ||
                                   index.constant.integer > bounds.second)) {
        diagnostics_.error(index.at, "the index " + constant_text(index.constant) +
                                         " is outside the bounds " + std::to_string(bounds.first) + ".." +
                                         std::to_string(bounds.second));
        return nullptr;
      }
    }
    expr.variable = expr.operands[0]->variable;
    return base->element;
  }

  const Type* check_unary(Expr& expr, Scope& scope) {
    Expr& operand = *expr.operands[0];
    const Type* type = check_expression(operand, scope);
    if (!type)
      return nullptr;
    expr.operand_type = type;
    if (expr.text == "NOT") {
      if (!type->is_bool() && !type->is_bits()) {
        diagnostics_.error(expr.at, "NOT needs BOOL or a bit string, not " + type->display());
        return nullptr;
      }
      if (operand.constant.known) {
        expr.constant = operand.constant;
        // For a BOOL, NOT swaps 0 and 1 and the result stays a constant. For a bit string known is
        // cleared, so its NOT cannot serve as a CASE label or an initial value.
        expr.constant.integer = type->is_bool() ? !operand.constant.integer : ~operand.constant.integer;
        expr.constant.known = type->is_bool(); // bit strings: folded by the C++ compiler
      }
      return type;
    }
    // Unary minus.
    const bool negatable = type->is_numeric_literal() || type->category() == Category::Signed ||
                           type->category() == Category::Real || type->category() == Category::Duration;
    if (!negatable || (!type->is_elementary() && !type->is_numeric_literal()) || type->kind == Type::Enum) {
      diagnostics_.error(expr.at, "'-' needs a signed number, a real or a TIME, not " + type->display());
      return nullptr;
    }
    // The negative of a value can lie outside its subrange, so the result has the storage type: -X
    // with X of INT(0..10) is an INT.
    if (type->kind == Type::Subrange)
      expr.operand_type = type = elementary(type->storage());
    // The smallest int64 has no positive counterpart and a big constant has no signed value, so
    // neither is folded.
    if (operand.constant.known) {
      expr.constant = operand.constant;
      if (operand.constant.is_real)
        expr.constant.real = -operand.constant.real;
      else if (operand.constant.integer == std::numeric_limits<int64_t>::min() || operand.constant.big)
        expr.constant.known = false;
      else
        expr.constant.integer = -operand.constant.integer;
    }
    return type;
  }

  // The type two operands are computed in: the same type, or the one the
  // other widens to; literals take the other operand's type.
  const Type* unify(Expr& a, Expr& b, const char* op, Location at, Scope& scope) {
    // Both operands must have been checked and have a type that is not null. A literal operand is
    // coerced on the way; otherwise the tree is not changed, and that INT + DINT is computed as
    // DINT shows in the returned type alone, which the caller must record.
    const Type* ta = a.type;
    const Type* tb = b.type;
    if (ta->kind == Type::Void || tb->kind == Type::Void) {
      diagnostics_.error(at, "a function block call has no value");
      return nullptr;
    }
    // Two literals stay open, so that 2 * 3 can still become an INT or a REAL by its context. One
    // real literal is enough to make the result real.
    if (ta->is_numeric_literal() && tb->is_numeric_literal())
      return ta->kind == Type::RealLiteral ? ta : tb;
    if (ta->is_numeric_literal() || tb->is_numeric_literal()) {
      Expr& literal = ta->is_numeric_literal() ? a : b;
      const Type* other = ta->is_numeric_literal() ? tb : ta;
      // The literal is held against the storage type and not the bounds: with X of INT(0..10), X +
      // 100 is accepted and computed as INT.
      const Type* target = other->kind == Type::Subrange ? elementary(other->storage()) : other;
      if (!check_assignable(literal, literal.type, target, scope, literal.at))
        return nullptr;
      return target;
    }
    const Type* base_a = ta->kind == Type::Subrange ? elementary(ta->storage()) : ta;
    const Type* base_b = tb->kind == Type::Subrange ? elementary(tb->storage()) : tb;
    if (base_a == base_b)
      return base_a;
    if (base_a->kind == Type::Elementary_ && base_b->kind == Type::Elementary_) {
      // Strings of different lengths meet in the plain STRING, not in the longer of the two.
      if (base_a->elementary == Elementary::STRING && base_b->elementary == Elementary::STRING)
        return elementary(Elementary::STRING);
      if (widens_to(base_a->elementary, base_b->elementary))
        return base_b;
      if (widens_to(base_b->elementary, base_a->elementary))
        return base_a;
    }
    diagnostics_.error(at, std::string("the operands of ") + quoted(op) + " have the types " + ta->display() +
                               " and " + tb->display() + "; convert one of them");
    return nullptr;
  }

  const Type* check_binary(Expr& expr, Scope& scope) {
    Expr& a = *expr.operands[0];
    Expr& b = *expr.operands[1];
    // Both sides are checked before either result is tested, so errors in both are reported. Next,
    // '**' and the arithmetic on times go their own way; the other operators first need one common
    // type from unify.
    const Type* ta = check_expression(a, scope);
    const Type* tb = check_expression(b, scope);
    if (!ta || !tb)
      return nullptr;
    const std::string& op = expr.text;
    const bool logic = op == "AND" || op == "OR" || op == "XOR";
    const bool compare = op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
    const Type* common = nullptr;
    if (op == "**") {
      // EXPT: a real base, an integer or real exponent; the result has the base's type.
      if (!ta->is_real() && ta->kind != Type::RealLiteral && ta->kind != Type::IntLiteral) {
        diagnostics_.error(expr.at, "'**' needs a REAL or LREAL base, not " + ta->display());
        return nullptr;
      }
      if (!tb->is_numeric_literal() && !tb->is_integer() && !tb->is_real()) {
        diagnostics_.error(expr.at, "'**' needs a number as exponent, not " + tb->display());
        return nullptr;
      }
      // In 2 ** 3 the base becomes LREAL and the exponent DINT; an integer variable is not
      // accepted as base. The two operands keep separate types, hence exponent_type. This path
      // folds nothing, so a power does not count as a constant.
      common = ta->is_numeric_literal() ? elementary(Elementary::LREAL) : ta;
      coerce(a, common, scope);
      coerce(b,
             tb->kind == Type::IntLiteral    ? elementary(Elementary::DINT)
             : tb->kind == Type::RealLiteral ? common
                                             : tb,
             scope);
      expr.operand_type = common;
      expr.exponent_type = b.type;
      return common;
    }
    // Comparisons of times and dates are not diverted to check_time_arithmetic; they go through
    // unify like those of other values.
    const bool dated = ta->is_elementary() && tb->is_elementary() &&
                       (ta->category() == Category::Duration || ta->category() == Category::Calendar ||
                        tb->category() == Category::Duration || tb->category() == Category::Calendar);
    if (dated && !logic && !compare)
      return check_time_arithmetic(expr, a, b, scope);
    common = unify(a, b, op.c_str(), expr.at, scope);
    if (!common)
      return nullptr;
    // Set before the folds are called, because they read it to choose how to compute.
    expr.operand_type = common;
    if (logic) {
      if (!common->is_bool() && !common->is_bits() && common->kind != Type::IntLiteral) {
        diagnostics_.error(expr.at, quoted(op) + " needs BOOL or bit strings, not " + common->display());
        return nullptr;
      }
      fold_logic(expr, a, b);
      return common;
    }
    if (compare) {
      // Values of an enumeration can be tested for equality but have no order here, so < and its
      // kin refuse them.
      const bool ordered = op != "=" && op != "<>";
      const bool ok = common->is_numeric_literal() || common->is_integer() || common->is_real() ||
                      common->is_bits() || common->is_bool() || (common->kind == Type::Enum && !ordered) ||
                      (common->kind == Type::Elementary_ && common->category() != Category::Bool);
      if (!ok) {
        diagnostics_.error(expr.at,
                           "cannot compare values of type " + common->display() + " with " + quoted(op));
        return nullptr;
      }
      // The result is a BOOL, so no later coerce will descend from it to the operands, and two
      // literals must settle now: 1 < 2 is compared as LINT, 1 < 2.5 as LREAL.
      if (common->is_numeric_literal()) {
        coerce(a, common, scope);
        coerce(b, common, scope);
        expr.operand_type = a.type;
      }
      fold_compare(expr, a, b);
      return bool_type();
    }
    // Arithmetic: + - * / MOD.
    const Category category = common->is_numeric_literal() ? Category::Signed : common->category();
    const bool time = category == Category::Duration && (op == "+" || op == "-");
    const bool number = common->is_numeric_literal() || category == Category::Signed ||
                        category == Category::Unsigned || category == Category::Real;
    if (!(number || time) || common->kind == Type::Enum ||
        (op == "MOD" && (category == Category::Real || common->kind == Type::RealLiteral))) {
      diagnostics_.error(
          expr.at,
          quoted(op) + " is not defined for " + common->display() +
              (category == Category::Duration ? " (TIME takes + and -; scale it with MUL_TIME)" : ""));
      return nullptr;
    }
    fold_arithmetic(expr, a, b);
    return common;
  }

  // The operators of TIME and the dates compile to the standard functions
  // (TIME + TIME saturates, TOD + TIME wraps at midnight): TIME + TIME,
  // TOD/DT + TIME, TIME - TIME, DATE/TOD/DT - the same type (a TIME),
  // TOD/DT - TIME, TIME * number, TIME / number.
  const Type* check_time_arithmetic(Expr& expr, Expr& a, Expr& b, Scope& scope) {
    // Looks for the row that matches both types and records the name of its function in the node.
    // Nothing is folded, so T#1s + T#1s is no constant and cannot serve as an initial value or as
    // a task's INTERVAL.
    const std::string& op = expr.text;
    const Type* ta = a.type;
    const Type* tb = b.type;
    auto is = [](const Type* t, Elementary e) { return t->kind == Type::Elementary_ && t->elementary == e; };
    const Type* time = elementary(Elementary::TIME);
    const bool number_b = tb->is_numeric_literal() || tb->is_integer() || tb->is_real();
    struct Form {
      const char* op;
      Elementary left, right, result;
      bool counted;
      const char* function;
    };
    // Two points in time subtract to a TIME, while TOD or DT with a TIME added or taken away stays
    // what it was. There is no row for TIME + TOD, so the TIME has to stand on the right.
    static const Form kForms[] = {
        {"+", Elementary::TIME, Elementary::TIME, Elementary::TIME, true, "ADD__TIME__TIME"},
        {"+", Elementary::TOD, Elementary::TIME, Elementary::TOD, true, "ADD__TOD__TOD"},
        {"+", Elementary::DT, Elementary::TIME, Elementary::DT, true, "ADD__DT__DT"},
        {"-", Elementary::TIME, Elementary::TIME, Elementary::TIME, false, "SUB__TIME__TIME"},
        {"-", Elementary::DATE, Elementary::DATE, Elementary::TIME, false, "SUB__TIME__DATE"},
        {"-", Elementary::TOD, Elementary::TOD, Elementary::TIME, false, "SUB__TIME__TOD"},
        {"-", Elementary::DT, Elementary::DT, Elementary::TIME, false, "SUB__TIME__DT"},
        {"-", Elementary::TOD, Elementary::TIME, Elementary::TOD, false, "SUB__TOD__TOD"},
        {"-", Elementary::DT, Elementary::TIME, Elementary::DT, false, "SUB__DT__DT"},
    };
    for (const Form& form : kForms) {
      if (op == form.op && is(ta, form.left) && is(tb, form.right)) {
        expr.function = form.function;
        expr.counted = form.counted;
        expr.operand_type = ta;
        return elementary(form.result);
      }
    }
    // Here the TIME must be the left operand. An integer literal becomes a DINT and a real one an
    // LREAL, so T#1s * 2 has a DINT factor; a variable keeps its own type.
    if ((op == "*" || op == "/") && is(ta, Elementary::TIME) && number_b) {
      if (tb->is_numeric_literal())
        coerce(b, elementary(tb->kind == Type::IntLiteral ? Elementary::DINT : Elementary::LREAL), scope);
      if (op == "/" && b.constant.known && !b.constant.is_real && b.constant.integer == 0)
        diagnostics_.warning(b.at, "a TIME divided by 0");
      expr.function = op == "*" ? "MUL__TIME__TIME" : "DIV__TIME__TIME";
      expr.counted = op == "*";
      expr.operand_type = time;
      return time;
    }
    diagnostics_.error(expr.at,
                       quoted(op) + " is not defined for " + ta->display() + " and " + tb->display());
    return nullptr;
  }

  void fold_logic(Expr& expr, Expr& a, Expr& b) {
    // For 1 XOR 3 the bits 01 and 11 give 10, so the constant is 2 and its type stays open.
    // Negative and big values are not folded.
    if (a.constant.known && b.constant.known && expr.operand_type->kind == Type::IntLiteral &&
        !a.constant.big && !b.constant.big && a.constant.integer >= 0 && b.constant.integer >= 0) {
      // Two bit-string literals: 16#0001 XOR 16#0003, typed by the context later.
      const int64_t x = a.constant.integer, y = b.constant.integer;
      expr.constant = Constant{};
      expr.constant.known = true;
      expr.constant.integer = expr.text == "AND" ? (x & y) : expr.text == "OR" ? (x | y) : (x ^ y);
      return;
    }
    // Bit strings that already have a concrete type, such as two WORD constants, are left to run
    // time; just BOOL goes on.
    if (!a.constant.known || !b.constant.known || !expr.operand_type->is_bool())
      return;
    expr.constant.known = true;
    const bool x = a.constant.integer != 0, y = b.constant.integer != 0;
    expr.constant.integer = expr.text == "AND" ? (x && y) : expr.text == "OR" ? (x || y) : (x != y);
  }

  void fold_compare(Expr& expr, Expr& a, Expr& b) {
    // Strings are left out because their bytes are not in the constant, and big values because
    // their signed view would compare as negative.
    if (!a.constant.known || !b.constant.known || a.constant.big || b.constant.big ||
        a.type->category() == Category::String)
      return;
    const bool real = a.constant.is_real || b.constant.is_real;
    // If one side is real, both are compared as doubles. Otherwise x and y stay unused and the
    // comparison is made on int64, which keeps large integers exact.
    const double x =
        real ? (a.constant.is_real ? a.constant.real : static_cast<double>(a.constant.integer)) : 0;
    const double y =
        real ? (b.constant.is_real ? b.constant.real : static_cast<double>(b.constant.integer)) : 0;
    const int64_t i = a.constant.integer, j = b.constant.integer;
    const std::string& op = expr.text;
    bool result;
    if (op == "=")
      result = real ? x == y : i == j;
    else if (op == "<>")
      result = real ? x != y : i != j;
    else if (op == "<")
      result = real ? x < y : i < j;
    else if (op == ">")
      result = real ? x > y : i > j;
    else if (op == "<=")
      result = real ? x <= y : i <= j;
    else
      result = real ? x >= y : i >= j;
    expr.constant = Constant{};
    expr.constant.known = true;
    expr.constant.integer = result;
  }

  // Folds integer arithmetic of constants when the exact result is an int64;
  // anything else is left to run time (where it wraps as the type wraps).
  void fold_arithmetic(Expr& expr, Expr& a, Expr& b) {
    if (!a.constant.known || !b.constant.known || a.constant.big || b.constant.big)
      return;
    const std::string& op = expr.text;
    // One real operand makes the whole operation real. A division by zero is not folded, so no
    // infinity or NaN arises from it as a constant.
    if (a.constant.is_real || b.constant.is_real) {
      const double x = a.constant.is_real ? a.constant.real : static_cast<double>(a.constant.integer);
      const double y = b.constant.is_real ? b.constant.real : static_cast<double>(b.constant.integer);
      if (op == "/" && y == 0)
        return;
      expr.constant = Constant{};
      expr.constant.known = true;
      expr.constant.is_real = true;
      expr.constant.real = op == "+" ? x + y : op == "-" ? x - y : op == "*" ? x * y : x / y;
      return;
    }
    const int64_t x = a.constant.integer, y = b.constant.integer;
    int64_t result = 0;
    bool overflow = false;
    // The builtins tell whether the exact result overflowed. The two divisions that C++ leaves
    // undefined, by zero and the smallest value by -1, are caught before / or % is evaluated.
    // Those operators cut toward zero: 7 / 2 is 3, and -7 MOD 2 is -1.
    if (op == "+")
      overflow = __builtin_add_overflow(x, y, &result);
    else if (op == "-")
      overflow = __builtin_sub_overflow(x, y, &result);
    else if (op == "*")
      overflow = __builtin_mul_overflow(x, y, &result);
    else if (y == 0 || (x == std::numeric_limits<int64_t>::min() && y == -1))
      overflow = true; // left to run time: division by zero gives 0 and is reported
    else
      result = op == "/" ? x / y : x % y;
    if (overflow)
      return;
    const Type* type = expr.operand_type;
    // With a concrete type the result must fit it as well: for two INT constants, 30000 + 30000 is
    // 60000, above 32767, so no constant results. An expression of literals has no range yet and
    // keeps its value for coerce.
    if (!type->is_numeric_literal() &&
        (type->category() == Category::Duration || !fits(result, type->storage())))
      return; // it wraps at run time, as the type wraps
    expr.constant = Constant{};
    expr.constant.known = true;
    expr.constant.integer = result;
  }

  // ---- Calls ----

  // A call in an expression (statement == false) or as a statement.
  const Type* check_call(Expr& expr, Scope& scope, bool statement) {
    Expr& callee = *expr.operands[0];
    // The name is tried as a variable, then as a standard function, then as a user function. A
    // variable with the name of a standard function therefore hides it. What remains must denote a
    // block instance, whose type the code below checks.
    if (callee.kind == ExprKind::Name && !lookup(callee.text, scope)) {
      if (const Builtin* builtin = find_builtin(callee.text))
        return check_builtin_call(expr, *builtin, scope);
      auto found = model_.unit_by_name.find(callee.text);
      if (found != model_.unit_by_name.end()) {
        const PouInfo& info = *found->second;
        if (info.pou->kind != Pou::Function) {
          diagnostics_.error(callee.at,
                             quoted(callee.text) + " is a " +
                                 (info.pou->kind == Pou::Program ? "program" : "function block type") +
                                 "; call an instance of it");
          return nullptr;
        }
        return check_function_call(expr, info, scope);
      }
    }
    const Type* type = check_expression(callee, scope);
    if (!type)
      return nullptr;
    for (const Expr* part = &callee; part->kind == ExprKind::Member; part = part->operands[0].get())
      if (part->operands[0]->kind == ExprKind::Index) {
        diagnostics_.error(callee.at, "calling an element of an array of blocks is not supported yet");
        return nullptr;
      }
    if (type->kind != Type::Block) {
      diagnostics_.error(callee.at, "a value of type " + type->display() + " cannot be called");
      return nullptr;
    }
    // Refused here, so the void_ that check_block_call returns does not become the value of an
    // expression.
    if (!statement) {
      diagnostics_.error(expr.at, "a function block call has no value: call " + describe_expr(callee) +
                                      " as a statement and read its outputs");
      return nullptr;
    }
    // The type gives just the POU; its PouInfo is needed for the order and the names of the
    // parameters.
    return check_block_call(expr, *model_.unit_by_name[type->pou->name], scope);
  }

  static std::string describe_expr(const Expr& expr) {
    if (expr.kind == ExprKind::Name)
      return expr.text;
    if (expr.kind == ExprKind::Member)
      return describe_expr(*expr.operands[0]) + "." + expr.text;
    return "the instance";
  }

  // Gives every argument of a call its parameter: positional arguments go to
  // `inputs` in declaration order, formal ones by name to what `named`
  // finds. Returns the count of positional arguments, or -1 after an error.
  int bind_arguments(Expr& expr, const PouInfo& info, const std::vector<const Variable*>& inputs,
                     const std::function<const Variable*(const std::string&)>& named, const char* what,
                     Scope& scope) {
    // given collects parameter names from both styles, so it also catches a repetition across
    // them: with IN as the first input, FB(1, IN := 2) gives IN twice.
    size_t positional = 0;
    std::set<std::string> given;
    for (Argument& argument : expr.arguments) {
      const Variable* parameter = nullptr;
      if (argument.name.empty()) {
        if (positional >= inputs.size()) {
          diagnostics_.error(argument.at, "too many arguments: " + info.pou->name + " has " +
                                              std::to_string(inputs.size()) + " input(s)");
          return -1;
        }
        parameter = inputs[positional++];
      } else if (!(parameter = named(argument.name))) {
        diagnostics_.error(argument.at, info.pou->name + " has no " + what + " " + quoted(argument.name));
        return -1;
      }
      if (!given.insert(parameter->name).second) {
        diagnostics_.error(argument.at, quoted(parameter->name) + " is given twice");
        return -1;
      }
      // Bound before the argument is checked. check_block_call later compares these pointers to
      // see which in-outs were given.
      argument.parameter = parameter;
      if (!check_argument(argument, *parameter, scope))
        return -1;
    }
    return static_cast<int>(positional);
  }

  // FB(IN := x, Q => y): inputs and in-outs by ':=', outputs by '=>';
  // positional arguments go to the inputs in declaration order.
  const Type* check_block_call(Expr& expr, const PouInfo& info, Scope& scope) {
    expr.callee = info.pou;
    std::vector<const Variable*> inputs;
    // EN and ENO stay out of the positional order, so the first unnamed argument goes to the first
    // declared input. The lookup by name below still finds them, so EN := X can be written.
    for (const auto& var : info.vars)
      if (!var->implicit && (var->section == Section::Input || var->section == Section::InOut))
        inputs.push_back(var.get());
    auto named = [&](const std::string& name) -> const Variable* {
      auto found = info.by_name.find(name);
      if (found == info.by_name.end())
        return nullptr;
      const Section section = found->second->section;
      return section == Section::Input || section == Section::Output || section == Section::InOut
                 ? found->second
                 : nullptr;
    };
    if (bind_arguments(expr, info, inputs, named, "input or output", scope) < 0)
      return nullptr;
    // A plain input may be left out. An in-out is a reference and would have nothing to refer to
    // unless the call gives it a variable.
    for (const Variable* input : inputs) {
      const bool given = std::any_of(expr.arguments.begin(), expr.arguments.end(),
                                     [&](const Argument& a) { return a.parameter == input; });
      if (input->section == Section::InOut && !given) {
        diagnostics_.error(expr.at, "the VAR_IN_OUT " + quoted(input->name) + " must be given in every call");
        return nullptr;
      }
    }
    return void_;
  }

  bool check_argument(Argument& argument, const Variable& parameter, Scope& scope) {
    Expr& value = *argument.value;
    if (parameter.section == Section::Output) {
      if (!argument.output) {
        diagnostics_.error(argument.at, quoted(parameter.name) + " is an output: write " + parameter.name +
                                            " => variable");
        return false;
      }
      // check_writable reads the variable that check_expression puts into the node, so the order
      // of the two is fixed.
      const Type* type = check_expression(value, scope);
      if (!type || !check_writable(value, scope))
        return false;
      // The direction is reversed: the output is the source and the caller's variable the
      // destination. An INT output can go to a DINT variable, but a DINT output cannot go to an
      // INT.
      Expr source; // the output's value, as if read
      source.type = parameter.type;
      if (!check_assignable(source, parameter.type, type, scope, value.at))
        return false;
      return true;
    }
    if (argument.output) {
      diagnostics_.error(argument.at,
                         quoted(parameter.name) + " is an input: write " + parameter.name + " := value");
      return false;
    }
    const Type* type = check_expression(value, scope);
    if (!type)
      return false;
    if (parameter.section == Section::InOut) {
      if (!check_writable(value, scope))
        return false;
      // The block works on the caller's own variable, so nothing can be widened and the types must
      // agree. Strings need the same length: equal lengths share one Type and pass the pointer
      // test, others are refused by the last condition.
      if (type != parameter.type &&
          !(type->kind == Type::Elementary_ && parameter.type->kind == Type::Elementary_ &&
            type->elementary == parameter.type->elementary && type->elementary != Elementary::STRING)) {
        diagnostics_.error(value.at, "the VAR_IN_OUT " + quoted(parameter.name) +
                                         " needs a variable of type " + parameter.type->display() + ", not " +
                                         type->display());
        return false;
      }
      return true;
    }
    return check_assignable(value, type, parameter.type, scope, value.at);
  }

  const Type* check_function_call(Expr& expr, const PouInfo& info, Scope& scope) {
    expr.callee = info.pou;
    if (scope.pou == &info) {
      diagnostics_.error(expr.at, "a function cannot call itself");
      return nullptr;
    }
    std::vector<const Variable*> inputs;
    for (const auto& var : info.vars)
      if (var->section == Section::Input)
        inputs.push_back(var.get());
    // Just the inputs can be named. The result is a variable of the function too, but an Output,
    // and is not found.
    auto named = [&](const std::string& name) -> const Variable* {
      for (const Variable* input : inputs)
        if (input->name == name)
          return input;
      return nullptr;
    };
    const int positional = bind_arguments(expr, info, inputs, named, "input", scope);
    if (positional < 0)
      return nullptr;
    // Once an argument is given by position, all inputs must be: for a function with inputs A and
    // B, F(1, B := 2) counts one positional argument out of two and is refused. A call with named
    // arguments alone may leave inputs out.
    if (positional > 0 && static_cast<size_t>(positional) < inputs.size()) {
      diagnostics_.error(expr.at, info.pou->name + " takes " + std::to_string(inputs.size()) +
                                      " input(s), given " + std::to_string(positional));
      return nullptr;
    }
    // A function without a result gives void_, so it can be called as a statement, but using it as
    // a value is reported by the context.
    return info.result ? info.result : void_;
  }

  // A standard function: every generic operand gets one common type.
  const Type* check_builtin_call(Expr& expr, const Builtin& builtin, Scope& scope) {
    expr.builtin = &builtin;
    const Expr& callee = *expr.operands[0];
    // Arguments in the standard's order: positional, or formal by the input names.
    const bool extensible = builtin.shape == Builtin::Extensible || builtin.shape == Builtin::Mux;
    // Slot i receives the argument for input i, in whatever order the call names them. The later
    // steps read this vector and not expr.arguments.
    std::vector<Argument*> ordered;
    bool formal = false;
    for (Argument& argument : expr.arguments) {
      if (argument.output) {
        diagnostics_.error(argument.at, builtin.name + " has no outputs besides its result");
        return nullptr;
      }
      if (!argument.name.empty())
        formal = true;
    }
    if (formal) {
      std::vector<std::string> names = builtin.inputs;
      if (extensible)
        names.clear();
      for (Argument& argument : expr.arguments) {
        if (argument.name.empty()) {
          diagnostics_.error(argument.at,
                             "mix of formal and positional arguments in a call of " + builtin.name);
          return nullptr;
        }
        size_t index = 0;
        if (extensible) {
          // IN1, IN2... (MUX: K, IN0, IN1...)
          const bool mux = builtin.shape == Builtin::Mux;
          // MUX puts K at 0 and IN0 at 1; the other extensible functions put IN1 at 0. The length
          // test leaves at most three digits, so stoi cannot overflow. IN0 of a function other
          // than MUX gives 0 - 1, which wraps to SIZE_MAX and is refused below.
          if (mux && argument.name == "K")
            index = 0;
          else if (argument.name.size() > 2 && argument.name.compare(0, 2, "IN") == 0 &&
                   argument.name.find_first_not_of("0123456789", 2) == std::string::npos &&
                   argument.name.size() < 6)
            index = static_cast<size_t>(std::stoi(argument.name.substr(2))) + (mux ? 1 : 0) - (mux ? 0 : 1);
          else
            index = SIZE_MAX;
        } else {
          index = SIZE_MAX;
          for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == argument.name)
              index = i;
        }
        // The cap also bounds the resize below: IN999 is refused instead of making hundreds of
        // empty slots.
        if (index == SIZE_MAX || index > 64) {
          diagnostics_.error(argument.at, builtin.name + " has no input " + quoted(argument.name));
          return nullptr;
        }
        if (ordered.size() <= index)
          ordered.resize(index + 1, nullptr);
        if (ordered[index]) {
          diagnostics_.error(argument.at, quoted(argument.name) + " is given twice");
          return nullptr;
        }
        ordered[index] = &argument;
      }
      // IN1 and IN3 without IN2 leave a null slot, which must be reported before the code below
      // follows the pointers.
      for (size_t i = 0; i < ordered.size(); ++i)
        if (!ordered[i]) {
          diagnostics_.error(
              expr.at, builtin.name + " misses its input " +
                           (extensible ? "number " + std::to_string(i + 1) : quoted(builtin.inputs[i])));
          return nullptr;
        }
    } else {
      for (Argument& argument : expr.arguments)
        ordered.push_back(&argument);
    }
    // The declared inputs are the exact number for most functions and the minimum for extensible
    // ones.
    const size_t least = builtin.inputs.size();
    if (ordered.size() < least || (!extensible && ordered.size() > least)) {
      diagnostics_.error(callee.at, builtin.name + " takes " + (extensible ? "at least " : "") +
                                        std::to_string(least) + " input(s), given " +
                                        std::to_string(ordered.size()));
      return nullptr;
    }
    // Check every operand; the generic ones are unified.
    const Type* common = nullptr;
    Expr* first_generic = nullptr;
    for (size_t i = 0; i < ordered.size(); ++i) {
      Expr& value = *ordered[i]->value;
      const Type* type = check_expression(value, scope);
      if (!type)
        return nullptr;
      // Operands beyond the declared inputs follow the rule of the last one: with two declared
      // inputs, the fourth operand, i == 3, uses slot min(3, 1) = 1.
      const size_t slot =
          extensible ? (builtin.shape == Builtin::Mux && i == 0 ? 0 : std::min<size_t>(i, least - 1)) : i;
      const bool generic = builtin.shape == Builtin::Mux ? i > 0 : builtin.generic_input[slot];
      if (!generic) {
        const Elementary fixed = builtin.shape == Builtin::Mux ? Elementary::INT : builtin.fixed_inputs[slot];
        // A selector or count takes any integer type without the rules of widening, so a DINT
        // serves where INT is declared. coerce then affects literals alone.
        const bool count_like =
            !builtin.name_by_first_input && (fixed == Elementary::UINT || fixed == Elementary::INT);
        if (builtin.shape == Builtin::Mux || count_like) {
          // K, N, L, P: any integer.
          if (!type->is_integer() && type->kind != Type::IntLiteral) {
            diagnostics_.error(value.at, "input " + std::to_string(i + 1) + " of " + builtin.name +
                                             " must be an integer, not " + type->display());
            return nullptr;
          }
          coerce(value, elementary(fixed), scope);
        } else if (!check_assignable(value, type, elementary(fixed), scope, value.at)) {
          return nullptr;
        }
        continue;
      }
      if (!accepts(builtin.generic, *type)) {
        diagnostics_.error(value.at, builtin.name + " needs " + generic_name(builtin.generic) + ", not " +
                                         type->display());
        return nullptr;
      }
      if (!common) {
        common = type;
        first_generic = &value;
        continue;
      }
      Expr* left = first_generic;
      const Type* unified = unify(*left, value, builtin.name.c_str(), value.at, scope);
      if (!unified)
        return nullptr;
      common = unified;
    }
    // With nothing but literals there is no context to type them, so a default applies: DINT or
    // LREAL in general, LINT for the conversion of an integer, and LREAL where the function works
    // on reals.
    if (common && common->is_numeric_literal()) {
      if (builtin.shape == Builtin::Conversion) {
        // TRUNC(1.5): the literal's own default type.
        common = elementary(common->kind == Type::IntLiteral ? Elementary::LINT : Elementary::LREAL);
      } else {
        common = elementary(common->kind == Type::IntLiteral ? Elementary::DINT : Elementary::LREAL);
        if (builtin.generic == Generic::AnyReal)
          common = elementary(Elementary::LREAL);
      }
    }
    if (common && common->kind == Type::Subrange)
      common = elementary(common->storage());
    // The functions in this list just select, pass on or compare for equality, which works on
    // enumeration values without treating them as numbers.
    if (common && common->kind == Type::Enum && builtin.name != "SEL" && builtin.name != "MUX" &&
        builtin.name != "MOVE" && builtin.name != "EQ" && builtin.name != "NE") {
      diagnostics_.error(expr.at, builtin.name + " does not take enumeration values");
      return nullptr;
    }
    // A second round over the operands, because the common type is known only after the last one.
    // Literals that are still open get it now.
    for (size_t i = 0; i < ordered.size(); ++i) {
      Expr& value = *ordered[i]->value;
      const size_t slot = extensible ? std::min<size_t>(i, least - 1) : i;
      const bool generic = builtin.shape == Builtin::Mux ? i > 0 : builtin.generic_input[slot];
      if (generic)
        coerce(value, common, scope);
    }
    // Rebuilt from empty, so that a repeated check of the same call does not double its operands.
    // The pointers are borrowed from expr.arguments, which must keep the expressions alive.
    expr.ordered.clear();
    for (Argument* argument : ordered)
      expr.ordered.push_back(argument->value.get());
    if (builtin.shape == Builtin::Conversion) {
      const Type* source = builtin.generic_input[0] ? common : elementary(builtin.fixed_inputs[0]);
      expr.operand_type = source;
      Elementary to = builtin.fixed;
      if (builtin.name == "TRUNC")
        to = Elementary::DINT;
      // Warns if the target cannot hold all values of the source, unless the operand is an integer
      // constant that fits: INT_TO_SINT(100) stays quiet, INT_TO_SINT(200) does not, as a SINT
      // ends at 127. Conversions from or to STRING give no warning.
      if (source && builtin.name != "TRUNC" && !widens_to(source->storage(), to) && source->storage() != to) {
        const Constant& c = ordered[0]->value->constant;
        const bool fits_exactly = c.known && !c.is_real && constant_fits(c, to);
        if (!fits_exactly && info(to).category != Category::String &&
            info(source->storage()).category != Category::String)
          diagnostics_.warning(expr.at, "the conversion " + builtin.name + " can truncate the value");
      }
      return elementary(to);
    }
    expr.operand_type = common;
    switch (builtin.result) {
    case Builtin::BoolResult:
      return bool_type();
    case Builtin::IntResult:
      return elementary(Elementary::INT);
    case Builtin::FixedResult:
      return elementary(builtin.fixed);
    case Builtin::Same:
      break;
    }
    // The declared length of the operands is dropped: a string result has the plain STRING type.
    if (common && common->kind == Type::Elementary_ && common->elementary == Elementary::STRING)
      return elementary(Elementary::STRING);
    return common;
  }

  // ---- Writes ----

  // Whether `target` denotes a variable this POU may assign.
  bool check_writable(Expr& target, Scope& scope) {
    // Requires that check_expression has run on the target, because it reads variables and types
    // from the nodes. Elements and members of structures lead down to the variable at the root:
    // for S.A[3] the test falls on S, so a CONSTANT S protects its parts too.
    switch (target.kind) {
    case ExprKind::Name: {
      const Variable* var = target.variable;
      // Null for an enumeration value, which is written as a plain name as well.
      if (!var) {
        diagnostics_.error(target.at, quoted(target.text) + " is not a variable");
        return false;
      }
      if (var->constant) {
        diagnostics_.error(target.at, quoted(var->name) + " is a CONSTANT");
        diagnostics_.note(var->at, "declared here");
        return false;
      }
      if (var->type->kind == Type::Block) {
        diagnostics_.error(target.at, "cannot assign the function block instance " + quoted(var->name));
        return false;
      }
      // A function block may assign its own inputs in its body; a function may not.
      if (var->section == Section::Input && scope.pou && scope.pou->pou->kind == Pou::Function) {
        diagnostics_.error(target.at, "cannot assign the function's input " + quoted(var->name));
        return false;
      }
      return true;
    }
    case ExprKind::Member: {
      const Type* base = target.operands[0]->type;
      // From outside, the members of an instance can be read but not assigned, its outputs
      // included. For an input the message shows how to pass it in the call.
      if (base && base->kind == Type::Block) {
        diagnostics_.error(target.at,
                           "cannot assign " + describe_expr(target) + " from outside " + base->display() +
                               (target.variable && target.variable->section == Section::Input
                                    ? "; give it in the call: " + describe_expr(*target.operands[0]) + "(" +
                                          target.text + " := ...)"
                                    : ""));
        return false;
      }
      return check_writable(*target.operands[0], scope);
    }
    case ExprKind::Index:
      return check_writable(*target.operands[0], scope);
    default:
      diagnostics_.error(target.at, "the left side of ':=' must be a variable");
      return false;
    }
  }

  // ---- Statements ----

  void check_body(PouInfo& info) {
    Scope scope{&info, 0};
    check_statements(info.pou->body, scope);
    if (info.pou->provided && !info.pou->body.empty())
      diagnostics_.error(info.pou->at, "a block of the prelude has no body here");
    // Unused variables: not in programs, whose cells the debugger shows.
    if (info.pou->kind == Pou::Program || info.pou->provided)
      return;
    // Runs after the body, since used is set while names are checked. Inputs and outputs belong to
    // the interface and are not reported, nor are block instances.
    for (const auto& var : info.vars)
      if (!var->used && (var->section == Section::Var || var->section == Section::Temp) &&
          var->type->kind != Type::Block)
        diagnostics_.warning(var->at, "the variable " + quoted(var->name) + " is never used");
  }

  void check_statements(StmtList& list, Scope& scope) {
    for (StmtPtr& stmt : list)
      check_statement(*stmt, scope);
  }

  void check_condition(Expr& condition, Scope& scope, const char* what) {
    const Type* type = check_expression(condition, scope);
    if (type && !type->is_bool())
      diagnostics_.error(condition.at, std::string(what) + " must be BOOL, not " + type->display());
  }

  void check_statement(Stmt& stmt, Scope& scope) {
    switch (stmt.kind) {
    case StmtKind::Assign: {
      // Both sides are checked first, so a mistake on the left does not hide one on the right.
      const Type* target = check_expression(*stmt.target, scope);
      const Type* value = check_expression(*stmt.value, scope);
      if (target && check_writable(*stmt.target, scope) && value)
        check_assignable(*stmt.value, value, target, scope, stmt.value->at);
      if (target && (target->kind == Type::Array || target->kind == Type::Struct) && value && value != target)
        return;
      return;
    }
    case StmtKind::Call: {
      const Type* result = check_call(*stmt.value, scope, true);
      (void)result;
      return;
    }
    case StmtKind::If:
      for (IfBranch& branch : stmt.branches) {
        check_condition(*branch.condition, scope, "an IF condition");
        check_statements(branch.body, scope);
      }
      // The ELSE part.
      check_statements(stmt.body, scope);
      return;
    case StmtKind::Case:
      check_case(stmt, scope);
      return;
    case StmtKind::For:
      check_for(stmt, scope);
      return;
    case StmtKind::While:
    case StmtKind::Repeat:
      check_condition(*stmt.value, scope,
                      stmt.kind == StmtKind::While ? "a WHILE condition" : "an UNTIL condition");
      // Raised for the body alone and lowered again, so an EXIT after the loop is judged by the
      // loops around it.
      ++scope.loops;
      check_statements(stmt.body, scope);
      --scope.loops;
      return;
    case StmtKind::Exit:
      if (scope.loops == 0)
        diagnostics_.error(stmt.at, "EXIT outside a loop");
      return;
    case StmtKind::Return:
      return;
    }
  }

  void check_case(Stmt& stmt, Scope& scope) {
    const Type* selector = check_expression(*stmt.value, scope);
    // A selector that does not qualify becomes null. Its labels are then skipped, as they cannot
    // be judged without a type, while the bodies of the branches are still checked.
    if (selector && !selector->is_integer() && selector->kind != Type::Enum && !selector->is_bits()) {
      diagnostics_.error(stmt.value->at,
                         "a CASE selector must be an integer or an enumeration, not " + selector->display());
      selector = nullptr;
    }
    if (selector && selector->kind == Type::IntLiteral) {
      coerce(*stmt.value, elementary(Elementary::LINT), scope);
      selector = stmt.value->type;
    }
    // The ranges of the labels so far, a single value having low == high. Two ranges overlap when
    // each starts no later than the other ends: 1..5 and 5..9 share the 5.
    std::vector<std::pair<int64_t, int64_t>> seen;
    for (CaseBranch& branch : stmt.cases) {
      for (Range& label : branch.labels) {
        if (!selector)
          break;
        bool ok_low = check_label(*label.low, selector, scope);
        bool ok_high = !label.high || check_label(*label.high, selector, scope);
        if (!ok_low || !ok_high)
          continue;
        const int64_t low = label.low->constant.integer;
        const int64_t high = label.high ? label.high->constant.integer : low;
        if (low > high) {
          diagnostics_.error(label.low->at,
                             "the range " + std::to_string(low) + ".." + std::to_string(high) + " is empty");
          continue;
        }
        for (const auto& other : seen)
          if (low <= other.second && other.first <= high) {
            diagnostics_.error(label.low->at, "this CASE label overlaps an earlier one");
            break;
          }
        seen.emplace_back(low, high);
      }
      check_statements(branch.body, scope);
    }
    check_statements(stmt.body, scope);
  }

  bool check_label(Expr& label, const Type* selector, Scope& scope) {
    const Type* type = check_expression(label, scope);
    if (!type)
      return false;
    if (!label.constant.known || label.constant.is_real) {
      diagnostics_.error(label.at, "a CASE label must be a constant");
      return false;
    }
    if (selector->kind == Type::Enum) {
      // Enumerations are matched by type object, so neither a number nor a value of another
      // enumeration can be a label.
      if (type != selector) {
        diagnostics_.error(label.at, "a label of type " + type->display() + " for a selector of type " +
                                         selector->display());
        return false;
      }
      return true;
    }
    // Labels are held against the storage type: for a selector of INT(0..10) the label 20 is
    // accepted, 40000 is not.
    const Type* base = selector->kind == Type::Subrange ? elementary(selector->storage()) : selector;
    return check_assignable(label, type, base, scope, label.at);
  }

  void check_for(Stmt& stmt, Scope& scope) {
    // The control variable must be a plain name, not a member or an element. After an error
    // control is null, and the bounds and the body are still checked on their own.
    const Type* control = check_expression(*stmt.target, scope);
    if (control && (!control->is_integer() || stmt.target->kind != ExprKind::Name)) {
      diagnostics_.error(stmt.target->at, "the FOR control variable must be an integer variable");
      control = nullptr;
    }
    if (control && !check_writable(*stmt.target, scope))
      control = nullptr;
    // Start, end and step may lie outside the subrange of the variable, as long as they fit its
    // storage.
    if (control && control->kind == Type::Subrange)
      control = elementary(control->storage());
    // The step is null when the loop has no BY; it is checked against the control type like the
    // two bounds.
    for (Expr* bound : {stmt.value.get(), stmt.to.get(), stmt.by.get()}) {
      if (!bound)
        continue;
      const Type* type = check_expression(*bound, scope);
      if (control && type)
        check_assignable(*bound, type, control, scope, bound->at);
    }
    // Just a constant step can be judged here; one computed at run time passes.
    if (stmt.by && stmt.by->constant.known && stmt.by->constant.integer == 0)
      diagnostics_.error(stmt.by->at, "a FOR step of 0 never ends");
    if (control && stmt.by && info(control->storage()).category == Category::Unsigned &&
        stmt.by->constant.known && stmt.by->constant.integer < 0)
      diagnostics_.error(stmt.by->at, "a negative step for an unsigned control variable");
    ++scope.loops;
    check_statements(stmt.body, scope);
    --scope.loops;
  }

  // ---- Configuration ----

  static int64_t gcd(int64_t a, int64_t b) { return std::gcd(a, b); }

  void check_configurations() {
    // Without a configuration the VAR_EXTERNAL variables stay unbound and no period is computed.
    if (unit_.configurations.empty())
      return;
    if (unit_.configurations.size() > 1) {
      diagnostics_.error(unit_.configurations[1].at, "one CONFIGURATION per application");
      return;
    }
    Configuration& config = unit_.configurations[0];
    ConfigInfo& out = model_.config;
    out.name = config.name;
    model_.has_config = true;
    std::set<std::string> names; // tasks, instances and globals share the C namespace
    declare_globals(config.globals, out.globals, config.name, names);
    if (config.resources.empty())
      diagnostics_.error(config.at, "the configuration has no RESOURCE");
    for (Resource& res : config.resources) {
      ResourceInfo info;
      info.name = res.name;
      check_name(res.name, res.at, "the resource");
      if (!names.insert(res.name).second)
        diagnostics_.error(res.at, quoted(res.name) + " is already declared");
      declare_globals(res.globals, info.globals, res.name, names);
      // Tasks come first, because check_instance looks them up by name and stores their index in
      // info.tasks.
      for (TaskDecl& task : res.tasks)
        check_task(task, info, names);
      // Tasks run in priority order (0 first), then in declaration order.
      for (ProgramInstance& inst : res.programs)
        check_instance(inst, info, names, res);
      // Moving the ResourceInfo leaves its variables where they are on the heap, so the pointers
      // in globals_ stay valid.
      out.resources.push_back(std::move(info));
    }
    // Both need the whole configuration: an external may refer to a global of any resource, and
    // the period depends on the tasks of all resources.
    bind_externals();
    compute_period(config);
  }

  void declare_globals(std::vector<VarDecl>& decls, std::vector<std::unique_ptr<Variable>>& out,
                       const std::string& owner, std::set<std::string>& names) {
    for (VarDecl& decl : decls) {
      check_name(decl.name, decl.at, "the global");
      // The name is taken even if the declaration fails further down, so a second one of that name
      // is still reported as a duplicate.
      if (!names.insert(decl.name).second) {
        diagnostics_.error(decl.at, quoted(decl.name) + " is already declared in the configuration");
        continue;
      }
      auto var = std::make_unique<Variable>();
      var->name = decl.name;
      var->at = decl.at;
      var->decl = &decl;
      var->section = Section::Global;
      var->retain = decl.retain;
      var->constant = decl.constant;
      var->address = decl.address;
      // check_name refuses '__' in names from the source, so the joined name cannot equal one of
      // those.
      var->c_name = owner + "__" + decl.name;
      var->type = resolve_spec(decl.type.get(), "");
      if (!var->type)
        continue;
      if (decl.section != Section::Global) {
        diagnostics_.error(decl.at, "a configuration or resource declares VAR_GLOBAL only");
        continue;
      }
      if (var->type->kind == Type::Block || var->type->kind == Type::Struct ||
          var->type->kind == Type::Array) {
        diagnostics_.error(decl.at, "globals of structures, arrays and blocks are not supported yet");
        continue;
      }
      if (!decl.address.empty())
        declare_located(*var, decl);
      if (decl.init) {
        Scope scope;
        check_initializer(*decl.init, var->type, scope);
        if (decl.init->kind == Initializer::Value && decl.init->value->constant.known)
          var->value = decl.init->value->constant;
      }
      // The configuration and its resources share names, so a name has one entry here wherever it
      // was declared.
      globals_[decl.name] = var.get();
      out.push_back(std::move(var));
    }
  }

  // VAR_EXTERNAL: the global of that name, of the same type.
  void bind_externals() {
    for (auto& info : model_.units) {
      for (auto& var : info->vars) {
        if (var->section != Section::External)
          continue;
        auto found = globals_.find(var->name);
        if (found == globals_.end()) {
          diagnostics_.error(var->at, "no VAR_GLOBAL " + quoted(var->name) + " in the configuration");
          continue;
        }
        const Variable& global = *found->second;
        // Equal types can be separate objects, so storage and string length are compared as well.
        // Nothing is widened, because the external refers to the cell of the global itself.
        if (global.type != var->type &&
            !(global.type->kind == Type::Elementary_ && var->type->kind == Type::Elementary_ &&
              global.type->elementary == var->type->elementary &&
              global.type->string_length == var->type->string_length)) {
          diagnostics_.error(var->at, "the VAR_EXTERNAL " + quoted(var->name) + " has type " +
                                          var->type->display() + ", the global " + global.type->display());
          diagnostics_.note(global.at, "the global is declared here");
          continue;
        }
        if (global.constant && !var->constant)
          diagnostics_.error(var->at, "the global " + quoted(var->name) +
                                          " is a CONSTANT: declare it "
                                          "VAR_EXTERNAL CONSTANT");
        // Links the reference to its global. The model owns both, so the pointer holds as long as
        // the model does.
        var->global = &global;
      }
    }
    // A program that uses VAR_EXTERNAL must be compiled with a configuration.
  }

  void check_task(TaskDecl& task, ResourceInfo& res, std::set<std::string>& names) {
    // The task is added at the very end. One without a valid interval is therefore missing from
    // res.tasks, and an instance that names it gets a message of its own.
    Task out;
    out.name = task.name;
    out.at = task.at;
    check_name(task.name, task.at, "the task");
    if (!names.insert(task.name).second)
      diagnostics_.error(task.at, quoted(task.name) + " is already declared");
    Scope scope;
    if (task.single) {
      diagnostics_.error(task.single->at, "SINGLE tasks are not supported yet");
      return;
    }
    if (!task.interval) {
      diagnostics_.error(task.at, "the task " + quoted(task.name) + " needs an INTERVAL");
      return;
    }
    const Type* type = check_expression(*task.interval, scope);
    if (!type)
      return;
    // The constant is in nanoseconds, as it goes into interval_ns unchanged. Zero must be refused
    // because compute_period divides by the gcd of the intervals.
    if (!type->is(Elementary::TIME) || !task.interval->constant.known ||
        task.interval->constant.integer <= 0) {
      diagnostics_.error(task.interval->at, "INTERVAL must be a constant TIME above T#0s");
      return;
    }
    out.interval_ns = task.interval->constant.integer;
    if (task.priority) {
      bool ok;
      // A PRIORITY that is no integer constant is reported and yields 0, and the task is kept.
      out.priority = constant_integer(task.priority.get(), scope, "PRIORITY", ok);
      if (ok && (out.priority < 0 || out.priority > 65535))
        diagnostics_.error(task.priority->at, "PRIORITY lies between 0 and 65535");
    }
    res.tasks.push_back(out);
  }

  void check_instance(ProgramInstance& inst, ResourceInfo& res, std::set<std::string>& names,
                      Resource& decl) {
    (void)decl;
    check_name(inst.name, inst.at, "the program instance");
    if (!names.insert(inst.name).second)
      diagnostics_.error(inst.at, quoted(inst.name) + " is already declared");
    Instance out;
    out.name = inst.name;
    out.at = inst.at;
    auto found = model_.unit_by_name.find(inst.type);
    if (found == model_.unit_by_name.end() || found->second->pou->kind != Pou::Program) {
      diagnostics_.error(inst.type_at, "no PROGRAM " + quoted(inst.type));
      return;
    }
    out.program = found->second;
    if (inst.task.empty()) {
      diagnostics_.error(inst.at,
                         "the program instance " + quoted(inst.name) + " needs a task: WITH TASKNAME");
      return;
    }
    // The index counts within this resource, so a task of another resource is not found. It stays
    // negative when no name matches.
    for (size_t i = 0; i < res.tasks.size(); ++i)
      if (res.tasks[i].name == inst.task)
        out.task = static_cast<int>(i);
    if (out.task < 0) {
      diagnostics_.error(inst.task_at, "no task " + quoted(inst.task) + " in the resource");
      return;
    }
    res.instances.push_back(out);
  }

  // The cycle period is the gcd of the intervals; each task runs every
  // interval/period ticks. With several tasks the tick counter wraps at the
  // lcm of those ratios, so every task keeps its rhythm across the wrap.
  void compute_period(Configuration& config) {
    int64_t period = 0;
    size_t tasks = 0;
    for (const ResourceInfo& res : model_.config.resources)
      for (const Task& task : res.tasks) {
        // 0 stands for no interval seen yet, which cannot be confused with a real one, as
        // check_task admits just values above 0.
        period = period == 0 ? task.interval_ns : gcd(period, task.interval_ns);
        ++tasks;
      }
    if (tasks == 0) {
      diagnostics_.error(config.at, "the configuration has no task");
      return;
    }
    model_.config.period_ns = period;
    uint64_t modulus = 1;
    for (const ResourceInfo& res : model_.config.resources)
      for (const Task& task : res.tasks) {
        // The period divides the interval, so the ratio is exact. For 10 ms and 15 ms the period
        // is 5 ms, the ratios are 2 and 3 and the modulus is 6: after six ticks, or 30 ms, the
        // pattern repeats.
        const uint64_t ratio = static_cast<uint64_t>(task.interval_ns / period);
        modulus = std::lcm(modulus, ratio);
        // tick_modulus has 32 bits, so the limit is tested after each step and the task that
        // exceeds it is the one reported.
        if (modulus > 0xffffffffu) {
          diagnostics_.error(task.at, "the task intervals have no common rhythm below 2^32 periods");
          return;
        }
      }
    // A modulus of 1 means that the tasks run in each period and there is no rhythm to count,
    // which is stored as 0. A single task is such a case: its interval is the period and its ratio
    // is 1.
    model_.config.tick_modulus = modulus == 1 ? 0 : static_cast<uint32_t>(modulus);
  }

  Unit& unit_;
  Model& model_;
  Diagnostics& diagnostics_;
  // Indexed by the value of Elementary, so the size must be greater than the value of STRING.
  const Type* elementary_[20] = {};
  Type* int_literal_ = nullptr;
  Type* real_literal_ = nullptr;
  Type* void_ = nullptr;
  // By length. The types belong to model_.types; this map is there to find the one that exists.
  std::map<uint32_t, const Type*> strings_;
  // Points into unit_.types, which must not grow or move during the analysis.
  std::map<std::string, TypeDecl*> declared_types_;
  // The names whose definition is being resolved at this moment. It is empty between top-level
  // calls of resolve_declared.
  std::set<std::string> resolving_;
  // The enumerations in the order they were resolved, searched for unqualified value names.
  std::vector<const Type*> enums_;
  // Filled by declare_globals and read by bind_externals once the resources are done. The
  // variables belong to the model.
  std::map<std::string, const Variable*> globals_;
};

} // namespace

// The model keeps pointers to POUs and declarations in the unit, so the unit must outlive it and
// stay in place. Nothing is returned: after errors the model can be incomplete, and the caller
// learns of them through the diagnostics.
void analyse(Unit& unit, Model& model, Diagnostics& diagnostics) { Analyser(unit, model, diagnostics).run(); }

} // namespace stc
