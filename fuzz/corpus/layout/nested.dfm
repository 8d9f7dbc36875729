object a: T
  object b: T
    object c: T
      object d: T
      end
    end
  end
end
