object a: T
end
