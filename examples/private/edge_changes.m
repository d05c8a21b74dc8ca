function e = edge_changes(Theta)
% EDGE_CHANGES  The edges of each layer of a stack.
%
%   E = EDGE_CHANGES(THETA), THETA p-by-p-by-K; pairs i ~= j joined where
%   THETA(i,j,k) or THETA(j,i,k) is not zero. E has the fields
%     adjacency  p-by-p-by-K logical, symmetric, false on the diagonal
%     edges      1-by-K edges (pairs i < j) per layer
%     shared     edges present in every layer
%     degree     p-by-K edges at each variable per layer
%   What changes between layers is FUSED_EDGES's to count (changeKind), by
%   the one rule of the toolbox's reports.
  [p, ~, K] = size(Theta);
  A = Theta ~= 0;
  A = A | permute(A, [2, 1, 3]);
  A(repmat(logical(eye(p)), [1, 1, K])) = false;
  upper = repmat(triu(true(p), 1), [1, 1, K]);
  U = A & upper;
  e = struct();
  e.adjacency = A;
  e.edges = reshape(sum(sum(U, 1), 2), 1, K);
  e.shared = nnz(all(U, 3));
  e.degree = reshape(sum(A, 1), p, K);
end
