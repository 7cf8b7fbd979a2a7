/*
 * Builds the syntax tree of one file from its tokens by recursive descent, with precedence
 * climbing for binary operators. The productions share the cursor pos_; one that fails reports
 * through error_here and hands null or false to its caller. The first error sets panic_, which
 * silences further syntax errors until a recovery step has skipped ahead and cleared it. Finished
 * declarations are appended to the caller's Unit, so several files can be parsed into the same
 * one. Depth limits keep nested or very long input from exhausting the stack.
 */
#include "parser.h"

#include <algorithm>
#include <string_view>

namespace stc {
namespace {

// Binary operators by priority, lowest first; all associate to the left.
struct BinaryOperator {
  const char* text;
  // Compared together with the text, since word operators arrive as Keyword tokens and the others
  // as Symbol tokens.
  TokenKind kind;
  int priority;
};
// A higher number binds tighter. Equality stands below the ordering operators, so A = B < C reads
// as A = (B < C). Priority 8 is left free for the unary operators, and the climbing in
// expression() depends on that gap.
constexpr BinaryOperator kBinaryOperators[] = {
    {"OR", TokenKind::Keyword, 1}, {"XOR", TokenKind::Keyword, 2}, {"AND", TokenKind::Keyword, 3},
    {"&", TokenKind::Symbol, 3},   {"=", TokenKind::Symbol, 4},    {"<>", TokenKind::Symbol, 4},
    {"<", TokenKind::Symbol, 5},   {">", TokenKind::Symbol, 5},    {"<=", TokenKind::Symbol, 5},
    {">=", TokenKind::Symbol, 5},  {"+", TokenKind::Symbol, 6},    {"-", TokenKind::Symbol, 6},
    {"*", TokenKind::Symbol, 7},   {"/", TokenKind::Symbol, 7},    {"MOD", TokenKind::Keyword, 7},
    {"**", TokenKind::Symbol, 9},
};
constexpr int kUnaryPriority = 8; // - and NOT bind tighter than * but looser than **

// Keywords that end a statement list; a statement never starts with one.
constexpr std::string_view kListEnds[] = {
    "END_IF",
    "ELSIF",
    "ELSE",
    "END_CASE",
    "END_FOR",
    "END_WHILE",
    "UNTIL",
    "END_REPEAT",
    "END_PROGRAM",
    "END_FUNCTION",
    "END_FUNCTION_BLOCK",
    "END_ACTION",
    "END_VAR",
    "END_TYPE",
    "END_CONFIGURATION",
    "END_RESOURCE",
    "PROGRAM",
    "FUNCTION",
    "FUNCTION_BLOCK",
    "CONFIGURATION",
    "TYPE",
};

// One instance parses one file, with file() as the entry point. It keeps references to the tokens,
// the unit and the diagnostics, so these must outlive it.
class Parser {
public:
  Parser(const std::vector<Token>& tokens, Unit& unit, Diagnostics& diagnostics, bool provided)
      : tokens_(tokens), unit_(unit), diagnostics_(diagnostics), provided_(provided) {}

  // file := { type_declaration | pou | configuration }
  void file() {
    while (!at_end()) {
      const size_t before = pos_;
      if (peek().keyword("TYPE"))
        type_declarations();
      else if (peek().keyword("FUNCTION") || peek().keyword("FUNCTION_BLOCK") || peek().keyword("PROGRAM"))
        pou();
      else if (peek().keyword("CONFIGURATION"))
        configuration();
      else
        error_here("expected TYPE, FUNCTION, FUNCTION_BLOCK, PROGRAM or CONFIGURATION");
      // A token that starts no declaration is not consumed by the error branch, so it has to be
      // skipped here or the loop would not end. The declaration methods consume their opening
      // keyword and therefore do not come this way.
      if (pos_ == before)
        skip_to_top_level();
    }
  }

private:
  // ---- Tokens ----

  const Token& peek(size_t ahead = 0) const {
    // Looking past the end gives the last token, which tokenize() makes the End token. Lookahead
    // of two or three tokens therefore needs no bounds check, but the vector must not be empty.
    const size_t i = pos_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool at_end() const { return peek().kind == TokenKind::End; }
  // Returns the token just consumed. At the end the cursor stays put and End is returned again, so
  // a loop around advance() must test for the end itself. The reference stays valid after the
  // call, because the token vector does not change during parsing.
  const Token& advance() {
    const Token& token = peek();
    if (!at_end())
      ++pos_;
    return token;
  }
  bool accept_keyword(const char* word) {
    if (!peek().keyword(word))
      return false;
    advance();
    return true;
  }
  bool accept_symbol(const char* symbol) {
    if (!peek().symbol(symbol))
      return false;
    advance();
    return true;
  }

  // Reports "expected X, found Y" at the current token, once per recovery.
  void error_here(const std::string& expected) {
    if (!panic_)
      diagnostics_.error(peek().at, expected + ", found " + describe(peek()));
    panic_ = true;
  }
  bool expect_keyword(const char* word, const char* context = nullptr) {
    if (accept_keyword(word))
      return true;
    error_here(std::string("expected ") + word + (context ? std::string(" ") + context : ""));
    return false;
  }
  bool expect_symbol(const char* symbol, const char* context = nullptr) {
    if (accept_symbol(symbol))
      return true;
    error_here("expected " + quoted(symbol) + (context ? std::string(" ") + context : ""));
    return false;
  }
  bool expect_identifier(std::string& name, Location& at, const char* what) {
    // A reserved word is a Keyword token and is refused here, so it cannot serve as a name. On
    // failure `name` and `at` are left as they were and the token is not consumed.
    if (peek().kind == TokenKind::Identifier) {
      name = peek().text;
      at = peek().at;
      advance();
      return true;
    }
    error_here(std::string("expected ") + what);
    return false;
  }

  // The words that open top-level declarations count as list ends too. A body without its END_
  // keyword therefore stops at the next PROGRAM or FUNCTION and does not read that declaration as
  // statements.
  bool at_list_end() const {
    if (at_end())
      return true;
    if (peek().kind != TokenKind::Keyword)
      return false;
    for (std::string_view word : kListEnds)
      if (peek().text == word)
        return true;
    return false;
  }

  // Recovery: skip to just after the next ';' or to a keyword that ends the
  // enclosing list.
  void skip_statement() {
    // The ';' is consumed but a list-ending keyword is not, since the enclosing construct needs
    // it. Standing on such a keyword, the method moves nothing, which is why callers that loop
    // must make sure of progress themselves.
    while (!at_list_end()) {
      if (advance().symbol(";"))
        break;
    }
    panic_ = false;
  }
  void skip_to_top_level() {
    // The loop tests after the step, so at least one token is passed unless the end is reached.
    // file() relies on this to get beyond a token it cannot use.
    do {
      advance();
    } while (!at_end() && !peek().keyword("TYPE") && !peek().keyword("FUNCTION") &&
             !peek().keyword("FUNCTION_BLOCK") && !peek().keyword("PROGRAM") &&
             !peek().keyword("CONFIGURATION"));
    panic_ = false;
  }

  // Depth guard for the recursive productions.
  struct Nesting {
    // Counts a level for as long as the guard lives. The destructor takes it back on each early
    // return as well, so depth_ matches the productions now active. Copying is disabled because a
    // copy would lower the count twice.
    explicit Nesting(Parser& parser) : parser_(parser) { ++parser_.depth_; }
    ~Nesting() { --parser_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    // Level kMaxDepth itself is still accepted; the next one is refused.
    bool too_deep() const { return parser_.depth_ > kMaxDepth; }
    Parser& parser_;
  };
  // Called right after a Nesting is created. The message is given once per file, but panic_ is set
  // on each refusal, so the callers that unwind through their own checks add no errors of their
  // own.
  bool refuse_depth(const Nesting& nesting) {
    if (!nesting.too_deep())
      return false;
    if (!too_deep_reported_)
      diagnostics_.error(peek().at, "nested too deeply (more than " + std::to_string(kMaxDepth) + " levels)");
    too_deep_reported_ = true;
    panic_ = true;
    return true;
  }

  // ---- Declarations ----

  // type_declarations := TYPE { name ':' type_spec [':=' initializer] ';' } END_TYPE
  void type_declarations() {
    advance();
    while (!at_end() && !peek().keyword("END_TYPE")) {
      // The loop condition has ruled out END_TYPE, so this is a keyword of some other construct.
      // Going on would hang: expect_identifier would refuse it and skip_statement would not move
      // past it. After the break the missing END_TYPE is reported.
      if (at_list_end() && !peek().keyword("END_TYPE"))
        break;
      TypeDecl decl;
      if (expect_identifier(decl.name, decl.at, "a type name") && expect_symbol(":", "after the type name")) {
        decl.definition = type_spec();
        if (accept_symbol(":="))
          decl.init = initializer();
        // The declaration is stored once its ';' has been read; otherwise it is dropped and
        // skipping resumes behind the next ';'.
        if (decl.definition && expect_symbol(";", "after the type declaration")) {
          unit_.types.push_back(std::move(decl));
          continue;
        }
      }
      skip_statement();
    }
    expect_keyword("END_TYPE");
    panic_ = false;
  }

  // type_spec := name | STRING ['[' n ']'] | '(' enum_values ')' | STRUCT decls END_STRUCT
  //            | ARRAY '[' range {',' range} ']' OF type_spec | name '(' low '..' high ')'
  TypeSpecPtr type_spec() {
    // Types nest through array elements and structure members, so each level is counted before
    // anything is read.
    Nesting nesting(*this);
    if (refuse_depth(nesting))
      return nullptr;
    auto definition = std::make_shared<TypeSpec>();
    definition->at = peek().at;
    if (accept_symbol("(")) {
      definition->kind = TypeSpec::Enum;
      do {
        std::string value;
        Location at;
        if (!expect_identifier(value, at, "an enumeration value"))
          return nullptr;
        // `values` and `value_at` run in parallel: the name at index i was read at the location of
        // index i.
        definition->values.push_back(value);
        definition->value_at.push_back(at);
      } while (accept_symbol(","));
      if (!expect_symbol(")", "after the enumeration values"))
        return nullptr;
      return definition;
    }
    if (accept_keyword("STRUCT")) {
      definition->kind = TypeSpec::Struct;
      // Members use the syntax of variables, without qualifiers. A faulty member is skipped by
      // variable_declaration and the following ones are still read.
      while (!at_end() && !peek().keyword("END_STRUCT") && !at_list_end())
        variable_declaration(definition->members, Section::Var, false, false, false);
      if (!expect_keyword("END_STRUCT"))
        return nullptr;
      return definition;
    }
    if (accept_keyword("ARRAY")) {
      definition->kind = TypeSpec::Array;
      if (!expect_symbol("[", "after ARRAY"))
        return nullptr;
      do {
        Range range;
        range.low = expression();
        if (!range.low || !expect_symbol("..", "in the array's bounds"))
          return nullptr;
        range.high = expression();
        if (!range.high)
          return nullptr;
        definition->dimensions.push_back(std::move(range));
      } while (accept_symbol(","));
      if (!expect_symbol("]", "after the array's bounds") ||
          !expect_keyword("OF", "after the array's bounds"))
        return nullptr;
      // ARRAY [1..3, 1..2] OF INT gives one node with two dimensions, while ARRAY [1..3] OF ARRAY
      // [1..2] OF INT gives two nodes linked through `element`.
      definition->element = type_spec();
      return definition->element ? definition : nullptr;
    }
    if (!expect_identifier(definition->name, definition->at, "a type"))
      return nullptr;
    // This must come before the subrange test below, which would read STRING(20) as a subrange and
    // complain about a missing '..'. Both kinds of bracket are accepted, and `bracket` remembers
    // which one has to close.
    if ((definition->name == "STRING" || definition->name == "WSTRING") &&
        (peek().symbol("[") || peek().symbol("("))) {
      const bool bracket = advance().symbol("[");
      definition->kind = TypeSpec::String;
      definition->length = expression();
      if (!definition->length || !expect_symbol(bracket ? "]" : ")", "after the string's length"))
        return nullptr;
      return definition;
    }
    if (peek().symbol("(")) {
      advance();
      definition->kind = TypeSpec::Subrange;
      definition->low = expression();
      if (!definition->low || !expect_symbol("..", "in the subrange"))
        return nullptr;
      definition->high = expression();
      if (!definition->high || !expect_symbol(")", "after the subrange"))
        return nullptr;
      return definition;
    }
    // A bare STRING leaves `length` null, which tells it apart from one with a declared length.
    // Other names keep the default kind of TypeSpec.
    if (definition->name == "STRING")
      definition->kind = TypeSpec::String;
    return definition;
  }

  // initializer := expression | '[' element {',' element} ']' | '(' name ':=' initializer {',' ...} ')'
  // element := initializer | count '(' [initializer] ')'
  InitializerPtr initializer() {
    Nesting nesting(*this);
    if (refuse_depth(nesting))
      return nullptr;
    auto init = std::make_shared<Initializer>();
    init->at = peek().at;
    if (accept_symbol("[")) {
      init->kind = Initializer::ArrayList;
      do {
        ExprPtr repeat;
        // A number directly before '(' is a repeat count. The list [3(0), 7] gives the repeats 3
        // and null beside the elements 0 and 7.
        if (peek().kind == TokenKind::Integer && peek(1).symbol("(")) {
          repeat = expression_primary();
          advance(); // '('
          // A count with empty parentheses, as in 3(), is accepted and stored with a null element.
          InitializerPtr element = peek().symbol(")") ? nullptr : initializer();
          if (!expect_symbol(")", "after the repeated value"))
            return nullptr;
          init->repeats.push_back(std::move(repeat));
          init->elements.push_back(element);
          // In a do-while loop, continue jumps to the condition, so the ',' after the repeated
          // value is still consumed.
          continue;
        }
        InitializerPtr element = initializer();
        if (!element)
          return nullptr;
        // A null repeat marks a value written once and keeps `repeats` and `elements` the same
        // length.
        init->repeats.push_back(nullptr);
        init->elements.push_back(element);
      } while (accept_symbol(","));
      if (!expect_symbol("]", "after the array's initial values"))
        return nullptr;
      return init;
    }
    // Three tokens are needed to decide. (LOW := 1) is a structure, while (LOW + 1) is an
    // expression in parentheses and goes on to the general case below.
    if (peek().symbol("(") && peek(1).kind == TokenKind::Identifier && peek(2).symbol(":=")) {
      advance();
      init->kind = Initializer::StructList;
      do {
        std::string name;
        Location at;
        if (!expect_identifier(name, at, "a member name") || !expect_symbol(":=", "after the member name"))
          return nullptr;
        InitializerPtr member = initializer();
        if (!member)
          return nullptr;
        init->names.push_back(name);
        init->members.push_back(member);
      } while (accept_symbol(","));
      if (!expect_symbol(")", "after the structure's initial values"))
        return nullptr;
      return init;
    }
    init->value = expression();
    return init->value ? init : nullptr;
  }

  // var_block := section [CONSTANT | RETAIN | NON_RETAIN] { var_declaration } END_VAR
  void var_block(std::vector<VarDecl>& vars) {
    static constexpr struct {
      const char* word;
      Section section;
    } kSections[] = {{"VAR", Section::Var},
                     {"VAR_INPUT", Section::Input},
                     {"VAR_OUTPUT", Section::Output},
                     {"VAR_IN_OUT", Section::InOut},
                     {"VAR_TEMP", Section::Temp},
                     {"VAR_GLOBAL", Section::Global},
                     {"VAR_EXTERNAL", Section::External}};
    // Callers check at_var_block() first. The section keyword is looked up here and consumed by
    // the unconditional advance() after the loop.
    Section section = Section::Var;
    for (const auto& entry : kSections)
      if (peek().keyword(entry.word))
        section = entry.section;
    advance();
    bool retain = false, non_retain = false, constant = false;
    // Qualifiers may come in any order and may repeat. The three flags are kept apart, so a block
    // that names both RETAIN and NON_RETAIN hands on both.
    for (;;) {
      if (accept_keyword("RETAIN"))
        retain = true;
      else if (accept_keyword("NON_RETAIN"))
        non_retain = true;
      else if (accept_keyword("CONSTANT"))
        constant = true;
      else
        break;
    }
    while (!at_end() && !peek().keyword("END_VAR") && !at_list_end())
      variable_declaration(vars, section, retain, non_retain, constant);
    expect_keyword("END_VAR");
    panic_ = false;
  }

  // Keep this list equal to kSections in var_block: a word that is accepted here but absent there
  // would be read as a plain VAR section.
  bool at_var_block() const {
    return peek().keyword("VAR") || peek().keyword("VAR_INPUT") || peek().keyword("VAR_OUTPUT") ||
           peek().keyword("VAR_IN_OUT") || peek().keyword("VAR_TEMP") || peek().keyword("VAR_GLOBAL") ||
           peek().keyword("VAR_EXTERNAL");
  }

  // var_declaration := name {',' name} [AT address] ':' type_spec [':=' initializer] ';'
  void variable_declaration(std::vector<VarDecl>& vars, Section section, bool retain, bool non_retain,
                            bool constant) {
    // The names are held back until the whole declaration has been read, because the type follows
    // them. An error on the way returns before the final loop, so a faulty line adds no variable
    // at all.
    std::vector<VarDecl> names;
    do {
      VarDecl decl;
      decl.section = section;
      decl.retain = retain;
      decl.non_retain = non_retain;
      decl.constant = constant;
      if (!expect_identifier(decl.name, decl.at, "a variable name")) {
        skip_statement();
        return;
      }
      names.push_back(std::move(decl));
    } while (accept_symbol(","));
    std::string address;
    Location address_at;
    if (accept_keyword("AT")) {
      address_at = peek().at;
      if (peek().kind != TokenKind::Address) {
        error_here("expected a direct address such as %IX0.0 after AT");
        skip_statement();
        return;
      }
      address = advance().text;
    }
    if (!expect_symbol(":", "after the variable name")) {
      skip_statement();
      return;
    }
    TypeSpecPtr type = type_spec();
    InitializerPtr init;
    if (type && accept_symbol(":="))
      init = initializer();
    if (!type || !expect_symbol(";", "after the declaration")) {
      skip_statement();
      return;
    }
    // The names of one declaration share its type and initializer objects: A, B : INT := 5 gives
    // two VarDecls that point to the same TypeSpec and Initializer, so a change made through one
    // shows in the other. An AT address is likewise given to each name.
    for (VarDecl& decl : names) {
      decl.type = type;
      decl.init = init;
      decl.address = address;
      decl.address_at = address_at;
      vars.push_back(std::move(decl));
    }
  }

  // pou := FUNCTION name ':' type {var_block} statements END_FUNCTION
  //      | FUNCTION_BLOCK name {var_block} statements END_FUNCTION_BLOCK
  //      | PROGRAM name {var_block} statements END_PROGRAM
  void pou() {
    auto pou = std::make_unique<Pou>();
    pou->provided = provided_;
    // file() calls this for three keywords. The two tested below replace this value, so the else
    // branch is left with PROGRAM, which it consumes.
    const char* end = "END_PROGRAM";
    if (accept_keyword("FUNCTION")) {
      pou->kind = Pou::Function;
      end = "END_FUNCTION";
    } else if (accept_keyword("FUNCTION_BLOCK")) {
      pou->kind = Pou::FunctionBlock;
      end = "END_FUNCTION_BLOCK";
    } else {
      advance();
    }
    if (!expect_identifier(pou->name, pou->at, "a name")) {
      skip_to_top_level();
      return;
    }
    if (pou->kind == Pou::Function) {
      if (expect_symbol(":", "and the result type after the function's name"))
        pou->result = type_spec();
      // Cleared even when the result type was faulty, so that errors in the variables and the body
      // are still reported.
      panic_ = false;
    }
    // Variable blocks are read before the body. One that appears among the statements is refused
    // by statement(), since VAR starts no statement.
    while (at_var_block())
      var_block(pou->vars);
    pou->body = statement_list();
    // statement_list() stops at any list-ending keyword, so a stray END_IF or the END_ of another
    // kind of unit turns up here and is reported with the one that was expected.
    if (!accept_keyword(end)) {
      error_here(std::string("expected a statement or ") + end);
      skip_to_top_level();
      panic_ = false;
    }
    // The unit is kept even after an error in its body. compile() does not analyse the tree once
    // an error has been counted, so a partial unit goes no further there.
    unit_.units.push_back(std::move(pou));
  }

  // configuration := CONFIGURATION name {var_block} {resource} END_CONFIGURATION
  void configuration() {
    advance();
    Configuration config;
    if (!expect_identifier(config.name, config.at, "the configuration's name")) {
      skip_to_top_level();
      return;
    }
    while (at_var_block())
      var_block(config.globals);
    while (peek().keyword("RESOURCE")) {
      const size_t before = pos_;
      resource(config);
      if (pos_ == before)
        break;
    }
    if (!expect_keyword("END_CONFIGURATION"))
      skip_to_top_level();
    // Configurations are collected in a list; the parser does not limit how many there are.
    unit_.configurations.push_back(std::move(config));
  }

  // resource := RESOURCE name ON processor {var_block} {task ';'} {program_instance ';'} END_RESOURCE
  void resource(Configuration& config) {
    advance();
    Resource res;
    Location processor_at;
    // The checks stop at the first failure, so later parts of the header are not read after an
    // error. The body is still parsed, and tasks and programs behind the skipped part are checked
    // as usual.
    if (!expect_identifier(res.name, res.at, "the resource's name") ||
        !expect_keyword("ON", "and the processor after the resource's name") ||
        !expect_identifier(res.processor, processor_at, "the processor's name")) {
      skip_statement();
    }
    panic_ = false;
    while (!at_end() && !peek().keyword("END_RESOURCE") && !peek().keyword("END_CONFIGURATION")) {
      const size_t before = pos_;
      if (at_var_block())
        var_block(res.globals);
      else if (peek().keyword("TASK"))
        task(res);
      else if (peek().keyword("PROGRAM"))
        program_instance(res);
      else {
        error_here("expected TASK, PROGRAM or END_RESOURCE");
        skip_statement();
      }
      // skip_statement() does not move past a list-ending keyword such as END_IF, which the loop
      // condition does not catch. Without this step the loop would stay on it.
      if (pos_ == before)
        advance();
    }
    expect_keyword("END_RESOURCE");
    panic_ = false;
    config.resources.push_back(std::move(res));
  }

  // task := TASK name '(' [SINGLE ':=' e ','] [INTERVAL ':=' e ','] PRIORITY ':=' e ')' ';'
  void task(Resource& res) {
    advance();
    TaskDecl task;
    if (!expect_identifier(task.name, task.at, "the task's name") ||
        !expect_symbol("(", "after the task's name")) {
      skip_statement();
      return;
    }
    do {
      // Points at the field that the property's expression will fill. The properties may come in
      // any order, and a repeated one replaces the earlier value. Those that are absent stay null.
      ExprPtr* slot = nullptr;
      if (accept_keyword("INTERVAL"))
        slot = &task.interval;
      else if (accept_keyword("PRIORITY"))
        slot = &task.priority;
      else if (accept_keyword("SINGLE"))
        slot = &task.single;
      else {
        error_here("expected INTERVAL, PRIORITY or SINGLE");
        skip_statement();
        return;
      }
      if (!expect_symbol(":=", "after the task property")) {
        skip_statement();
        return;
      }
      *slot = expression();
      if (!*slot) {
        skip_statement();
        return;
      }
    } while (accept_symbol(","));
    if (!expect_symbol(")", "after the task's properties") || !expect_symbol(";", "after the task")) {
      skip_statement();
      return;
    }
    res.tasks.push_back(std::move(task));
  }

  // program_instance := PROGRAM name [WITH task] ':' type ';'
  void program_instance(Resource& res) {
    advance();
    ProgramInstance inst;
    // `ok` chains the checks: after the first failure nothing more is read, and a single
    // skip_statement() takes care of the rest. Without WITH the task name keeps its default value.
    bool ok = expect_identifier(inst.name, inst.at, "the program instance's name");
    if (ok && accept_keyword("WITH"))
      ok = expect_identifier(inst.task, inst.task_at, "a task name after WITH");
    ok = ok && expect_symbol(":", "and the program type after the instance's name") &&
         expect_identifier(inst.type, inst.type_at, "the program type");
    if (!ok || !expect_symbol(";", "after the program instance")) {
      skip_statement();
      return;
    }
    res.programs.push_back(std::move(inst));
  }

  // ---- Statements ----

  // statement_list := { statement }
  // In a CASE branch (`in_case`) the list also ends at the next label.
  StmtList statement_list(bool in_case = false) {
    StmtList list;
    // The label test is made between statements of the branch itself. Nested constructs call this
    // method without `in_case`, so an IF inside a branch is read up to its END_IF.
    while (!at_list_end() && !(in_case && at_case_label())) {
      const size_t before = pos_;
      if (accept_symbol(";"))
        continue; // the empty statement
      StmtPtr stmt = statement();
      if (stmt)
        list.push_back(std::move(stmt));
      else
        skip_statement();
      if (pos_ == before)
        advance();
    }
    return list;
  }

  // statement := assignment | call | if | case | for | while | repeat | EXIT ';' | RETURN ';'
  StmtPtr statement() {
    Nesting nesting(*this);
    if (refuse_depth(nesting))
      return nullptr;
    // The order of the tests does not matter, since the keywords exclude one another. What remains
    // must start with a name, because assignments and calls do.
    const Token& first = peek();
    if (first.keyword("IF"))
      return if_statement();
    if (first.keyword("CASE"))
      return case_statement();
    if (first.keyword("FOR"))
      return for_statement();
    if (first.keyword("WHILE"))
      return while_statement();
    if (first.keyword("REPEAT"))
      return repeat_statement();
    if (first.keyword("EXIT") || first.keyword("RETURN")) {
      auto stmt = std::make_unique<Stmt>();
      stmt->kind = first.keyword("EXIT") ? StmtKind::Exit : StmtKind::Return;
      stmt->at = first.at;
      advance();
      if (!expect_symbol(";", stmt->kind == StmtKind::Exit ? "after EXIT" : "after RETURN"))
        return nullptr;
      return stmt;
    }
    if (first.kind != TokenKind::Identifier) {
      error_here("expected a statement");
      return nullptr;
    }
    return assignment_or_call();
  }

  // assignment := variable ':=' expression ';'    call := name '(' arguments ')' ';'
  StmtPtr assignment_or_call() {
    auto stmt = std::make_unique<Stmt>();
    stmt->at = peek().at;
    // Reads a variable or call, not a full expression. With X = 5 a full expression would take the
    // '=' as a comparison; stopping after X lets the error say that := was expected.
    ExprPtr target = expression_postfix();
    if (!target)
      return nullptr;
    // The outermost node decides: MIX.RUN(1) is a Call node and forms a statement by itself, while
    // MIX.PHASE is a Member node and has to be assigned to.
    if (target->kind == ExprKind::Call) {
      stmt->kind = StmtKind::Call;
      stmt->value = std::move(target);
      if (!expect_symbol(";", "after the call"))
        return nullptr;
      return stmt;
    }
    stmt->kind = StmtKind::Assign;
    stmt->target = std::move(target);
    if (!expect_symbol(":=", "in an assignment")) // '=' is a common slip; say what was expected
      return nullptr;
    stmt->value = expression();
    if (!stmt->value || !expect_symbol(";", "after the assignment"))
      return nullptr;
    return stmt;
  }

  // if := IF e THEN stmts {ELSIF e THEN stmts} [ELSE stmts] END_IF ';'
  StmtPtr if_statement() {
    auto stmt = std::make_unique<Stmt>();
    stmt->kind = StmtKind::If;
    stmt->at = advance().at;
    bool ok = true;
    do {
      IfBranch branch;
      branch.condition = expression();
      if (!branch.condition || !expect_keyword("THEN", "after the condition")) {
        // The body is parsed even after a bad condition, so that its errors are found and the
        // ELSIF, ELSE and END_IF that belong to this IF are consumed here. `ok` remembers to
        // discard the statement at the end.
        ok = false;
        recover_in_block();
        accept_keyword("THEN");
      }
      branch.body = statement_list();
      stmt->branches.push_back(std::move(branch));
    } while (accept_keyword("ELSIF"));
    if (accept_keyword("ELSE")) {
      stmt->has_else = true;
      stmt->body = statement_list();
    }
    // Runs for a faulty IF as well. An END_IF left behind would end the enclosing statement list
    // too early.
    StmtPtr done = end_block(std::move(stmt), "END_IF");
    return ok ? std::move(done) : nullptr;
  }

  // After an error inside a construct's header: skip to the next keyword that
  // continues the construct (THEN, DO, OF) or a statement boundary.
  void recover_in_block() {
    // Stops in front of the keyword without consuming it; the callers then take THEN, DO or OF if
    // it is there.
    while (!at_list_end() && !peek().keyword("THEN") && !peek().keyword("DO") && !peek().keyword("OF") &&
           !peek().symbol(";"))
      advance();
    panic_ = false;
  }

  // Takes ownership of the statement. When the closing keyword is missing the statement is
  // destroyed, and the null result sends statement_list() into its recovery.
  StmtPtr end_block(StmtPtr stmt, const char* end) {
    if (!accept_keyword(end)) {
      error_here(std::string("expected ") + end);
      return nullptr;
    }
    accept_symbol(";"); // the ';' after END_IF is optional here, as many programs leave it out
    return stmt;
  }

  // case := CASE e OF { labels ':' stmts } [ELSE stmts] END_CASE ';'
  // labels := label {',' label}   label := constant ['..' constant]
  StmtPtr case_statement() {
    auto stmt = std::make_unique<Stmt>();
    stmt->kind = StmtKind::Case;
    stmt->at = advance().at;
    stmt->value = expression();
    if (!stmt->value || !expect_keyword("OF", "after the CASE selector")) {
      recover_in_block();
      accept_keyword("OF");
    }
    while (!at_end() && !peek().keyword("ELSE") && !peek().keyword("END_CASE")) {
      const size_t before = pos_;
      CaseBranch branch;
      bool ok = true;
      do {
        // A single value leaves `high` null: the labels 1, 3..5 become the ranges 1 with null and
        // 3 with 5.
        Range label;
        label.low = expression();
        if (label.low && accept_symbol(".."))
          label.high = expression();
        if (!label.low || (label.high == nullptr && peek().symbol(".."))) {
          ok = false;
          break;
        }
        branch.labels.push_back(std::move(label));
      } while (accept_symbol(","));
      if (!ok || !expect_symbol(":", "after the CASE label")) {
        skip_statement();
        // The loop condition stops at ELSE and END_CASE but not at other list-ending keywords. On
        // a stray END_IF neither expression() nor skip_statement() moves, so this step keeps the
        // loop going forward.
        if (pos_ == before)
          advance();
        continue;
      }
      // Passing true ends the branch at the next label, since nothing else marks the end of its
      // statements.
      branch.body = statement_list(true);
      stmt->cases.push_back(std::move(branch));
      if (pos_ == before)
        advance();
    }
    if (accept_keyword("ELSE")) {
      stmt->has_else = true;
      stmt->body = statement_list();
    }
    return end_block(std::move(stmt), "END_CASE");
  }

  // A CASE label starts with a literal, a '-', or a name followed by ':', ',' or '..'.
  bool at_case_label() const {
    const Token& t = peek();
    // No statement starts with a number, a typed literal or a minus, so these settle the question
    // without lookahead.
    if (t.kind == TokenKind::Integer || t.kind == TokenKind::TypedLiteral || t.symbol("-"))
      return true;
    // A name could also begin an assignment or a call, so the next token decides. The lexer
    // delivers := as one symbol, so X := 1 is not mistaken for a label X followed by ':'.
    if (t.kind == TokenKind::Identifier)
      return peek(1).symbol(":") || peek(1).symbol(",") || peek(1).symbol("..");
    return false;
  }

  // for := FOR name ':=' e TO e [BY e] DO stmts END_FOR ';'
  StmtPtr for_statement() {
    auto stmt = std::make_unique<Stmt>();
    stmt->kind = StmtKind::For;
    stmt->at = advance().at;
    bool ok = false;
    if (peek().kind == TokenKind::Identifier) {
      // Reads a single name and nothing behind it, so a control variable such as A[1] fails at the
      // following check for :=.
      stmt->target = expression_primary();
      ok = stmt->target && expect_symbol(":=", "after the control variable");
      if (ok)
        stmt->value = expression();
      // Each step runs if the ones before it succeeded, so the first error ends the header.
      // Without BY, `by` stays null and the header is still valid.
      ok = ok && stmt->value && expect_keyword("TO", "after the start value");
      if (ok)
        stmt->to = expression();
      ok = ok && stmt->to;
      if (ok && accept_keyword("BY")) {
        stmt->by = expression();
        ok = stmt->by != nullptr;
      }
      ok = ok && expect_keyword("DO", "after the FOR header");
    } else {
      error_here("expected the control variable after FOR");
    }
    if (!ok) {
      // As in if_statement(), the body and END_FOR are consumed although the statement will be
      // discarded.
      recover_in_block();
      accept_keyword("DO");
    }
    stmt->body = statement_list();
    StmtPtr done = end_block(std::move(stmt), "END_FOR");
    return ok ? std::move(done) : nullptr;
  }

  // while := WHILE e DO stmts END_WHILE ';'
  StmtPtr while_statement() {
    auto stmt = std::make_unique<Stmt>();
    stmt->kind = StmtKind::While;
    stmt->at = advance().at;
    stmt->value = expression();
    const bool ok = stmt->value && expect_keyword("DO", "after the WHILE condition");
    if (!ok) {
      recover_in_block();
      accept_keyword("DO");
    }
    stmt->body = statement_list();
    StmtPtr done = end_block(std::move(stmt), "END_WHILE");
    return ok ? std::move(done) : nullptr;
  }

  // repeat := REPEAT stmts UNTIL e END_REPEAT ';'
  StmtPtr repeat_statement() {
    auto stmt = std::make_unique<Stmt>();
    stmt->kind = StmtKind::Repeat;
    stmt->at = advance().at;
    // UNTIL is one of kListEnds, so it ends the body. The condition stands after the body and is
    // followed directly by END_REPEAT, without a ';' between them.
    stmt->body = statement_list();
    if (!expect_keyword("UNTIL", "after the REPEAT statements"))
      return nullptr;
    stmt->value = expression();
    if (!stmt->value)
      return nullptr;
    return end_block(std::move(stmt), "END_REPEAT");
  }

  // ---- Expressions ----

  // Every pass over an expression recurses over its tree: long operator
  // chains (a + a + ... + a) are bounded like nesting is.
  bool within_tree_depth(Expr& expr) {
    for (const ExprPtr& operand : expr.operands)
      expr.depth = std::max(expr.depth, operand->depth + 1);
    if (expr.depth <= kMaxExpressionDepth)
      return true;
    if (!too_deep_reported_)
      diagnostics_.error(expr.at, "expression too deep (more than " + std::to_string(kMaxExpressionDepth) +
                                      " operators in a chain)");
    too_deep_reported_ = true;
    panic_ = true;
    return false;
  }

  static const BinaryOperator* binary_operator(const Token& token) {
    for (const BinaryOperator& op : kBinaryOperators)
      if (token.kind == op.kind && token.text == op.text)
        return &op;
    return nullptr;
  }

  // expression := unary { binary_operator unary }, by precedence climbing
  ExprPtr expression(int min_priority = 1) {
    // Parentheses, subscripts, arguments and right operands come back through this method, so the
    // guard here counts all of those levels.
    Nesting nesting(*this);
    if (refuse_depth(nesting))
      return nullptr;
    ExprPtr left = expression_unary();
    while (left) {
      const BinaryOperator* op = binary_operator(peek());
      // An operator that binds too loosely is left unread for the caller that asked for the higher
      // minimum.
      if (!op || op->priority < min_priority)
        break;
      auto binary = std::make_unique<Expr>();
      binary->kind = ExprKind::Binary;
      binary->at = peek().at;
      // '&' and AND become the same text, so later passes see one operator.
      binary->text = op->text[0] == '&' ? "AND" : op->text;
      advance();
      // The higher minimum makes operators of equal priority group to the left. In A - B - C the
      // right side is read with minimum 7, so it stops after B at the second '-', which has 6; the
      // loop then joins (A - B) with C. In A + B * C the '*' has 7 and is taken into the right
      // side.
      ExprPtr right = expression(op->priority + 1);
      if (!right)
        return nullptr;
      binary->operands.push_back(std::move(left));
      binary->operands.push_back(std::move(right));
      left = std::move(binary);
      if (!within_tree_depth(*left))
        return nullptr;
    }
    return left;
  }

  // unary := ['-' | '+' | NOT] power   (power: the operand with ** applied)
  ExprPtr expression_unary() {
    if (peek().symbol("-") || peek().symbol("+") || peek().keyword("NOT")) {
      Nesting nesting(*this);
      if (refuse_depth(nesting))
        return nullptr;
      const Token& op = advance();
      // Minimum 9 admits just **, so -A ** B is read as -(A ** B), while in -A * B the minus
      // applies to A alone.
      ExprPtr operand = expression(kUnaryPriority + 1);
      if (!operand)
        return nullptr;
      // A leading plus leaves no node in the tree; its operand is returned as it is.
      if (op.symbol("+"))
        return operand;
      // A minus directly before a number is part of the literal: -128 fits SINT.
      if (op.symbol("-") && operand->kind == ExprKind::Literal &&
          (operand->literal == LiteralKind::Integer || operand->literal == LiteralKind::Real) &&
          operand->text[0] != '-' && operand->at.offset == op.at.offset + 1) {
        // The offsets must be adjacent: -128 becomes one literal, while "- 128" and -(128) stay a
        // Unary node over 128. The test for an existing minus keeps --5 from turning into the text
        // "--5": the inner minus is merged and the outer one becomes a node.
        operand->text = "-" + operand->text;
        operand->at = op.at;
        return operand;
      }
      auto unary = std::make_unique<Expr>();
      unary->kind = ExprKind::Unary;
      unary->at = op.at;
      unary->text = op.text;
      unary->operands.push_back(std::move(operand));
      return within_tree_depth(*unary) ? std::move(unary) : nullptr;
    }
    return expression_postfix();
  }

  // postfix := primary { '.' name | '[' e {',' e} ']' | '(' arguments ')' }
  ExprPtr expression_postfix() {
    ExprPtr expr = expression_primary();
    // Each round wraps the expression read so far as operand 0 of a new node, so MIX.PHASE[2]
    // becomes an Index over a Member over the name MIX. The depth is checked each time, because
    // such chains grow without recursion.
    while (expr && within_tree_depth(*expr)) {
      if (peek().symbol(".") && peek(1).kind == TokenKind::Identifier) {
        advance();
        auto member = std::make_unique<Expr>();
        member->kind = ExprKind::Member;
        member->at = peek().at;
        member->text = advance().text;
        member->operands.push_back(std::move(expr));
        member->depth = member->operands[0]->depth + 1;
        expr = std::move(member);
      } else if (peek().symbol("[")) {
        auto index = std::make_unique<Expr>();
        index->kind = ExprKind::Index;
        index->at = advance().at;
        // Operand 0 is the array and the subscripts follow in order, so A[1, 2] has three
        // operands.
        index->operands.push_back(std::move(expr));
        do {
          ExprPtr subscript = expression();
          if (!subscript)
            return nullptr;
          index->operands.push_back(std::move(subscript));
        } while (accept_symbol(","));
        if (!expect_symbol("]", "after the index"))
          return nullptr;
        for (const ExprPtr& operand : index->operands)
          index->depth = std::max(index->depth, operand->depth + 1);
        expr = std::move(index);
      } else if (peek().symbol("(") && (expr->kind == ExprKind::Name || expr->kind == ExprKind::Member)) {
        // A '(' is taken as a call after a name or a member. After anything else, such as a
        // literal or an index, it is left for the caller to deal with.
        expr = call(std::move(expr));
      } else {
        break;
      }
    }
    // The loop also ends when the depth check fails, so the result has to be tested again.
    // Repeating the check is harmless: it computes the same depth, and the message is given once.
    if (!expr || !within_tree_depth(*expr))
      return nullptr;
    return expr;
  }

  // arguments := [argument {',' argument}]
  // argument := name ':=' e | name '=>' variable | e
  ExprPtr call(ExprPtr callee) {
    auto call = std::make_unique<Expr>();
    call->kind = ExprKind::Call;
    call->at = callee->at;
    call->operands.push_back(std::move(callee));
    advance(); // '('
    if (accept_symbol(")"))
      return call;
    do {
      Argument argument;
      argument.at = peek().at;
      // The second token tells a named argument from a plain one: F(A := 1) names A, while F(A +
      // 1) starts an expression with it.
      if (peek().kind == TokenKind::Identifier && (peek(1).symbol(":=") || peek(1).symbol("=>"))) {
        argument.name = advance().text;
        // Consumes the := or => in either case and notes which one it was.
        argument.output = advance().symbol("=>");
      }
      argument.value = expression();
      if (!argument.value)
        return nullptr;
      call->arguments.push_back(std::move(argument));
    } while (accept_symbol(","));
    if (!expect_symbol(")", "after the call's arguments"))
      return nullptr;
    call->depth = call->operands[0]->depth + 1;
    // Arguments are kept apart from `operands`, where within_tree_depth() does not look, so their
    // depth must be added here. Otherwise calls nested in arguments would look shallow to the
    // check.
    for (const Argument& argument : call->arguments)
      call->depth = std::max(call->depth, argument.value->depth + 1);
    return call;
  }

  // primary := literal | name | '(' expression ')'
  ExprPtr expression_primary() {
    const Token& token = peek();
    // Text and location are copied from the token for each kind. Literals set `literal` and keep
    // the default kind of Expr; names set the kind instead.
    auto expr = std::make_unique<Expr>();
    expr->at = token.at;
    expr->text = token.text;
    switch (token.kind) {
    case TokenKind::Integer:
      expr->literal = LiteralKind::Integer;
      break;
    case TokenKind::Real:
      expr->literal = LiteralKind::Real;
      break;
    case TokenKind::TypedLiteral:
      expr->literal = LiteralKind::Typed;
      break;
    case TokenKind::String:
      expr->literal = LiteralKind::String;
      break;
    case TokenKind::Identifier:
      expr->kind = ExprKind::Name;
      break;
    case TokenKind::Keyword:
      if (token.text == "TRUE" || token.text == "FALSE") {
        expr->literal = LiteralKind::Bool;
        break;
      }
      error_here("expected an expression");
      return nullptr;
    case TokenKind::Symbol:
      if (token.text == "(") {
        advance();
        ExprPtr inner = expression();
        if (!inner || !expect_symbol(")", "to close the parenthesis"))
          return nullptr;
        // Parentheses get no node of their own: their effect is the shape of the tree, and the
        // location returned is that of the inner expression.
        return inner;
      }
      // Any other symbol cannot start an expression and shares the error below. The token is not
      // consumed, so the caller's recovery still sees it.
      [[fallthrough]];
    default:
      error_here("expected an expression");
      return nullptr;
    }
    advance();
    return expr;
  }

  const std::vector<Token>& tokens_;
  Unit& unit_;
  Diagnostics& diagnostics_;
  // Copied into the Pou records of this file, which marks the units that come from the prelude.
  bool provided_;
  size_t pos_ = 0;
  // The number of Nesting guards now alive, counted together for types, initializers, statements
  // and expressions.
  int depth_ = 0;
  // Set while the parser is unwinding from an error. The recovery methods clear it, as do the ends
  // of blocks; left set, it would hide later errors.
  bool panic_ = false;
  // Not reset within a file, so the nesting and chain limits together give one message.
  bool too_deep_reported_ = false;
};

} // namespace

// Results are added to `unit`, so calling this for one file after another builds up a single tree.
// The cursor, the depth and the panic state start afresh each time.
void parse(const std::vector<Token>& tokens, Unit& unit, Diagnostics& diagnostics, bool provided) {
  Parser(tokens, unit, diagnostics, provided).file();
}

} // namespace stc
