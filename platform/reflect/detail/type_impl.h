// How TypeOf<T>() builds the TypeInfo of each kind of C++ type. Included by type.h.
#pragma once

namespace platform::reflect::detail {

// Each trait below answers no by default and yes only through its specialisation. KindOf picks a
// kind from these answers, and the kind decides which of the op tables further down is
// instantiated for T.
template <class T>
struct IsVector : std::false_type {};
// std::vector<bool> is left out because its elements are packed bits: ListTable hands out the
// address of an element, and a bit has none. Such a vector falls through to Kind::kOther.
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::bool_constant<!std::is_same_v<T, bool>> {};

template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// The container behind T: T itself, or what a std::optional holds.
template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

// Unwrapped is applied to the vector test but not to the array test, so
// std::optional<std::vector<int>> is a list while std::optional<std::array<int, 3>> ends up as
// Kind::kOther.
template <class T>
constexpr bool kIsList = std::disjunction_v<IsVector<typename Unwrapped<T>::type>, IsArray<T>>;
template <class T>
constexpr bool kIsMap = IsMap<typename Unwrapped<T>::type>::value;

// bool is a std::integral type, so it has to be excluded by hand to keep its own kind and its own
// read and write functions.
template <class T>
concept Integer = (std::integral<T> && !std::same_as<T, bool>) || std::is_enum_v<T>;

// Enums need their underlying type here: std::is_signed_v is false for every enum, and
// std::in_range does not accept one.
template <class T>
struct IntegerOf {
  using type = T;
};
template <class T>
requires std::is_enum_v<T>
struct IntegerOf<T> {
  using type = std::underlying_type_t<T>;
};

// Nothing checks the cast, so p must point to a live object of exactly type T. The erased callers
// keep this rule by pairing a pointer with the TypeInfo made for the same type.
template <class T>
const T& As(const void* p) {
  return *static_cast<const T*>(p);
}
template <class T>
T& As(void* p) {
  return *static_cast<T*>(p);
}

// Presence and access to the container behind a possibly optional T.
template <class T>
bool Present(const void* p) {
  if constexpr (IsOptional<T>::value) {
    return As<T>(p).has_value();
  } else {
    return true;
  }
}
template <class T>
const auto* Container(const void* p) {
  if constexpr (IsOptional<T>::value) {
    // Gives null for an absent container, which lets the size and for_each functions treat absence
    // as no entries without changing the value.
    return As<T>(p) ? &*As<T>(p) : nullptr;
  } else {
    return &As<T>(p);
  }
}
// The container of a list or map known to be present.
template <class T>
const auto& PresentContainer(const void* p) {
  if constexpr (IsOptional<T>::value) {
    // The optional is dereferenced without a test, so callers ask Present first.
    return *As<T>(p);
  } else {
    return As<T>(p);
  }
}
template <class T>
auto& MutableContainer(void* p) {
  if constexpr (IsOptional<T>::value) {
    // Mutable access creates the container when it is absent. Code that must leave an absent value
    // absent, such as truncate, has to test Present before it comes here.
    if (!As<T>(p)) As<T>(p).emplace();
    return *As<T>(p);
  } else {
    return As<T>(p);
  }
}
template <class T>
void Reset(void* p) {
  if constexpr (IsOptional<T>::value) {
    As<T>(p).reset();
  } else if constexpr (IsArray<T>::value) {
    // An array cannot shrink, so its elements go back to their value-initialised state instead:
    // {4, 5} becomes {0, 0}.
    As<T>(p) = T{};
  } else {
    As<T>(p).clear();
  }
}

// Fills in only the pair of functions that fits T and leaves the rest null, so a caller must look
// at the kind before it calls through the table.
template <class T>
constexpr ScalarOps MakeScalarOps() {
  ScalarOps ops;
  if constexpr (std::same_as<T, bool>) {
    ops.read_bool = [](const void* p) { return As<bool>(p); };
    ops.write_bool = [](void* p, bool v) { As<bool>(p) = v; };
  } else if constexpr (Integer<T>) {
    using I = typename IntegerOf<T>::type;
    if constexpr (std::is_signed_v<I>) {
      ops.read_signed = [](const void* p) { return static_cast<std::int64_t>(As<T>(p)); };
      ops.write_signed = [](void* p, std::int64_t v) {
        // The check runs before the store, so a refused value leaves the target as it was: for
        // std::int8_t, 200 gives false and -100 is stored. An enum is checked against its
        // underlying type, not against its list of enumerators.
        if (!std::in_range<I>(v)) return false;
        As<T>(p) = static_cast<T>(v);
        return true;
      };
    } else {
      ops.read_unsigned = [](const void* p) { return static_cast<std::uint64_t>(As<T>(p)); };
      ops.write_unsigned = [](void* p, std::uint64_t v) {
        if (!std::in_range<I>(v)) return false;
        As<T>(p) = static_cast<T>(v);
        return true;
      };
    }
  } else if constexpr (std::floating_point<T>) {
    ops.read_float = [](const void* p) { return static_cast<double>(As<T>(p)); };
    ops.write_float = [](void* p, double v) { As<T>(p) = static_cast<T>(v); };
  } else if constexpr (std::same_as<T, std::string>) {
    // The view points into the string itself, so changing the string can invalidate it.
    ops.read_text = [](const void* p) { return std::string_view(As<std::string>(p)); };
    ops.write_text = [](void* p, std::string_view v) { As<std::string>(p).assign(v); };
  }
  return ops;
}

// Gives the ops static storage, because TypeInfo keeps only a pointer to them.
template <class T>
struct ScalarTable {
  static constexpr ScalarOps kOps = MakeScalarOps<T>();
};

template <Record T>
struct RecordTable {
  static constexpr std::array<FieldInfo, kFieldCount<T>> MakeFields() {
    std::array<FieldInfo, kFieldCount<T>> fields{};
    std::size_t i = 0;
    // The loop walks the same descriptor list that kFieldCount measures, so i ends exactly at the
    // array's size. D::pointer is a compile-time member pointer, which lets the two accessors be
    // lambdas without captures and so convert to plain function pointers.
    boost::mp11::mp_for_each<FieldDescriptors<T>>([&](auto d) {
      using D = decltype(d);
      using Member = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
      fields[i++] = FieldInfo{
          D::name,
          TagsOf<T>(D::name),
          &TypeOf<Member>,
          [](const void* r) -> const void* { return &(As<T>(r).*D::pointer); },
          [](void* r) -> void* { return &(As<T>(r).*D::pointer); },
      };
    });
    return fields;
  }
  // Constant-initialised, so it is complete before any code of the program runs.
  static constexpr std::array<FieldInfo, kFieldCount<T>> kFields = MakeFields();
  // The span refers to kFields, which is static as well, so it stays valid as long as the table
  // does.
  static constexpr RecordOps kOps{kFields};
};

template <class T>
struct ListTable {
  using C = typename Unwrapped<T>::type;
  using E = typename C::value_type;
  // The initialisers are matched to the members of ListOps by position. make_present and reset
  // share one signature, so swapping them would still compile; keep this order in step with the
  // struct.
  static constexpr ListOps kOps{
      &TypeOf<E>,
      IsOptional<T>::value,
      IsArray<T>::value,
      &Present<T>,
      [](const void* p) -> std::size_t {
        const auto* c = Container<T>(p);
        return c ? c->size() : 0;
      },
      [](const void* p, std::size_t i) -> const void* { return &PresentContainer<T>(p)[i]; },
      [](void* p, std::size_t i) -> void* { return &MutableContainer<T>(p)[i]; },
      [](void* p) -> void* {
        // The address returned for a vector holds only until the next append, which may reallocate
        // the storage. Finish writing one element before adding another.
        if constexpr (IsArray<T>::value) {
          return nullptr;
        } else {
          return &MutableContainer<T>(p).emplace_back();
        }
      },
      [](void* p) { MutableContainer<T>(p); },
      &Reset<T>,
      IsArray<T>::value ? nullptr : +[](void* p, std::size_t n) {
        if constexpr (!IsArray<T>::value) {
          if (!Present<T>(p)) return;
          auto& c = MutableContainer<T>(p);
          // A length at or past the end changes nothing, which also keeps the iterator within the
          // vector. With {1, 2, 3}, n = 1 leaves {1} and n = 5 leaves all three.
          if (n < c.size()) c.erase(c.begin() + static_cast<std::ptrdiff_t>(n), c.end());
        }
      },
  };
};

template <class T>
struct MapTable {
  using C = typename Unwrapped<T>::type;
  using K = typename C::key_type;
  using V = typename C::mapped_type;
  // Matched to the members of MapOps by position, with the same care needed for make_present and
  // reset as in ListTable.
  static constexpr MapOps kOps{
      &TypeOf<K>,
      &TypeOf<V>,
      IsOptional<T>::value,
      &Present<T>,
      [](const void* p) -> std::size_t {
        const auto* c = Container<T>(p);
        return c ? c->size() : 0;
      },
      [](const void* p, void* ctx, void (*visit)(void*, const void*, const void*)) {
        const auto* c = Container<T>(p);
        if (!c) return;
        // The visitor receives addresses inside the map, so it must not add or remove entries
        // while the walk is running.
        for (const auto& [key, value] : *c) visit(ctx, &key, &value);
      },
      std::same_as<K, std::string> ? +[](void* p, std::string_view key) -> void* {
        if constexpr (std::same_as<K, std::string>) {
          // operator[] finds or creates the entry, and the assignment after it clears what an
          // earlier entry held. Both map types keep their elements in place when others are added,
          // so the slot's address outlasts later insertions.
          V& slot = MutableContainer<T>(p)[std::string(key)];
          slot = V{};
          return &slot;
        } else {
          return nullptr;
        }
      }
                                   : nullptr,
      [](void* p) { MutableContainer<T>(p); },
      &Reset<T>,
  };
};

// const is stripped from the pointee because TypeOf accepts only plain types; const Account* and
// Account* therefore share one pointee TypeInfo.
template <class T>
struct PointerTable {
  using P = std::remove_const_t<typename std::pointer_traits<T>::element_type>;
  static constexpr PointerOps kOps{
      &TypeOf<P>,
      [](const void* p) -> const void* { return std::to_address(As<T>(p)); },
  };
};

// The first matching branch wins, and MakeTypeInfo chooses the op table from the result, so a new
// kind needs a branch in both.
template <class T>
constexpr Kind KindOf() {
  if constexpr (std::same_as<T, bool>) {
    return Kind::kBool;
  } else if constexpr (Integer<T>) {
    return std::is_signed_v<typename IntegerOf<T>::type> ? Kind::kSigned : Kind::kUnsigned;
  } else if constexpr (std::same_as<T, float> || std::same_as<T, double>) {
    return Kind::kFloat;
  } else if constexpr (std::same_as<T, std::string>) {
    return Kind::kText;
  } else if constexpr (Record<T>) {
    return Kind::kRecord;
  } else if constexpr (kIsList<T>) {
    return Kind::kList;
  } else if constexpr (kIsMap<T>) {
    return Kind::kMap;
  } else if constexpr (std::is_pointer_v<T> || IsSharedPtr<T>::value) {
    return Kind::kPointer;
  } else {
    return Kind::kOther;
  }
}

template <class T>
TypeInfo MakeTypeInfo() {
  constexpr Kind kind = KindOf<T>();
  // Value-initialisation makes each pointer null and the width zero; the branches below fill in
  // only what T supports.
  TypeInfo info{};
  info.kind = kind;
  info.cpp_type = &typeid(T);
  if constexpr (kind == Kind::kSigned || kind == Kind::kUnsigned || kind == Kind::kFloat) {
    info.width = sizeof(T);
  }
  if constexpr (std::is_copy_constructible_v<T>) {
    info.copy = [](const void* p) -> std::shared_ptr<const void> {
      return std::make_shared<const T>(As<T>(p));
    };
  }
  if constexpr (std::equality_comparable<T>) {
    info.equal = [](const void* a, const void* b) { return As<T>(a) == As<T>(b); };
    // Nested in the == test because the check compares with T{}. Member initialisers count: a
    // field declared with = 1 is at its default when it holds 1, not 0.
    if constexpr (std::is_default_constructible_v<T>) {
      info.is_default = [](const void* p) { return As<T>(p) == T{}; };
    }
  }
  if constexpr (kind == Kind::kBool || kind == Kind::kSigned || kind == Kind::kUnsigned ||
                kind == Kind::kFloat || kind == Kind::kText) {
    info.scalar = &ScalarTable<T>::kOps;
  } else if constexpr (kind == Kind::kRecord) {
    info.record = &RecordTable<T>::kOps;
  } else if constexpr (kind == Kind::kList) {
    info.list = &ListTable<T>::kOps;
  } else if constexpr (kind == Kind::kMap) {
    info.map = &MapTable<T>::kOps;
  } else if constexpr (kind == Kind::kPointer) {
    info.pointer = &PointerTable<T>::kOps;
  }
  return info;
}

}  // namespace platform::reflect::detail

namespace platform::reflect {

template <class T>
const TypeInfo& TypeOf() {
  static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "TypeOf takes a plain type");
  // Built on the first call, and only once even when threads race. Field, element and pointee
  // types are stored as functions and not called here, so a type that contains a list of itself
  // does not re-enter its own initialisation.
  static const TypeInfo info = detail::MakeTypeInfo<T>();
  return info;
}

}  // namespace platform::reflect
